/*
 * Wires a main window to the update service and to the feedback sheet. The service's state flows
 * out to the window as a footer entry and a modal, while the window's signals flow back as a
 * check, a request for the modal or a new feedback sheet. The entry and the modal are also brought
 * up to date once on connecting, since a change signalled earlier would be missed.
 */
#include "desktop/ui/window/MainWindowServices.h"

#include "desktop/ui/feedback/FeedbackSheet.h"
#include "desktop/ui/update/UpdateModal.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/update/UpdateService.h"
#include "platform/workspace/UrlOpener.h"

#include <QPointer>

namespace quilo::ui {

void connectMainWindowServices(MainWindowView* window, const MainWindowServices& services)
{
    UpdateService* updates = services.updates ? services.updates : &UpdateService::shared();
    platform::UrlOpener* opener = services.opener ? services.opener : &platform::UrlOpener::shared();
    const QString supportEmail =
        services.supportEmail.isEmpty() ? FeedbackSheet::builtInSupportEmail() : services.supportEmail;

    auto showUpdateEntry = [window, updates] { window->setUpdateAvailable(updates->availableUpdate().has_value()); };
    showUpdateEntry();
    QObject::connect(updates, &UpdateService::availableUpdateChanged, window, showUpdateEntry);
    QObject::connect(window, &MainWindowView::becameActive, updates, [updates] { updates->checkIfNeeded(); });
    QObject::connect(window, &MainWindowView::updateRequested, updates,
                     [updates] { updates->setShouldShowModal(true); });

    // One modal at a time, a new one for every presentation.
    auto modal = std::make_shared<QPointer<UpdateModal>>();
    // The connection holds a copy of this lambda besides the one called below, so the pointer sits
    // behind a shared_ptr for both to see the same sheet. The QPointer turns null once the sheet
    // is deleted, which lets a later request open another.
    auto presentModal = [window, updates, modal] {
        if (!updates->shouldShowModal() || *modal) return;
        auto* sheet = new UpdateModal(*updates, window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Closed by any means: the service stops asking for it.
        QObject::connect(sheet, &QDialog::finished, updates, [updates] { updates->setShouldShowModal(false); });
        *modal = sheet;
        sheet->open();
    };
    QObject::connect(updates, &UpdateService::shouldShowModalChanged, window, presentModal);
    presentModal();

    QObject::connect(window, &MainWindowView::feedbackRequested, window, [window, opener, supportEmail] {
        auto* sheet = new FeedbackSheet(supportEmail, *opener, window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
}

}  // namespace quilo::ui
