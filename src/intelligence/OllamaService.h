#pragma once

#include "core/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>
#include <variant>

namespace quilo {

struct OllamaModel {
    QString name;
    std::optional<QString> parameterSizeText;
    std::optional<double> parameterBillions;
    std::optional<qint64> sizeBytes;

    // "8B" is 8, "270M" is 0.27; anything else has no value.
    static std::optional<double> parameterBillionsFrom(const QString& text);
    friend bool operator==(const OllamaModel&, const OllamaModel&) = default;
};

// What a local Ollama server has: is it there, and which models it serves.
class OllamaService {
public:
    // The pane warns about chosen models smaller than this.
    static constexpr double smallModelThresholdBillions = 7.9;
    static constexpr auto kProbeTimeout = std::chrono::seconds(5);

    struct Status {
        enum class Kind { ready, notDetected };
        Kind kind = Kind::notDetected;
        QList<OllamaModel> models;  // ready only

        static Status ready(QList<OllamaModel> models) { return {Kind::ready, std::move(models)}; }
        static Status notDetected() { return {Kind::notDetected, {}}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    static QCoro::Task<Status> status(QString baseURL);
    // Largest first; none when the server cannot be reached or its answer is unreadable.
    static QCoro::Task<std::optional<QList<OllamaModel>>> listModels(QString baseURL, CancellationToken cancel = {});

    // The reply of "/api/tags", read and sorted; none when unreadable.
    static std::optional<QList<OllamaModel>> parseModels(const QByteArray& body);
    static void sortModels(QList<OllamaModel>& models);
};

}  // namespace quilo
