#pragma once

#include "core/Cancellation.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/update/UpdateService.h"

#include <QDialog>
#include <QPointer>
#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace quilo::ui {

// The sheet that offers a newer version. Every presentation asks the feed
// afresh and shows checking, then update available, up to date or failed.
// It closes itself when the service's shouldShowModal turns false.
class UpdateModal : public QDialog {
    Q_OBJECT
public:
    explicit UpdateModal(UpdateService& service, QWidget* parent = nullptr);
    // Closing the modal ends its check: a late answer changes nothing.
    ~UpdateModal() override;
    void done(int result) override;

    bool isLoading() const { return m_loading; }
    const std::optional<UpdateService::FreshCheckResult>& checkResult() const { return m_result; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void runCheck();
    void rebuild();
    void fitHeight();
    void addStatus(const QString& icon, ColorRole tint, const char* title, const char* description);
    void addUpdate(const VersionInfo& version);

    UpdateService& m_service;
    QVBoxLayout* m_content = nullptr;
    QWidget* m_page = nullptr;
    QVBoxLayout* m_pageLayout = nullptr;
    QCheckBox* m_dontShowAgain = nullptr;
    std::optional<UpdateService::FreshCheckResult> m_result;
    bool m_loading = true;
    bool m_started = false;
    CancellationSource m_check;
};

}  // namespace quilo::ui
