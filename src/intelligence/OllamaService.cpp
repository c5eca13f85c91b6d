/*
 * Asks an Ollama server for its installed models and turns the JSON reply into a sorted list. A
 * request without a usable reply gives no list, while a readable reply with no models gives an
 * empty one, and the status query keeps that difference as not detected against ready. Entries are
 * read leniently: only the name is required, and sizes stay unset when they can't be read.
 */
#include "intelligence/OllamaService.h"

#include "intelligence/LLMAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

namespace quilo {

namespace {

std::optional<double> decimal(const QString& text)
{
    // Locale-independent: QString::toDouble always reads the C format.
    // Blanks between number and unit ("8 B") make no number.
    if (text.isEmpty() || text != text.trimmed()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A size is a finite count: "-268M", "nan" or "inf" say nothing about a model.
    if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

// Code points after canonical normalisation, as the platform orders strings.
std::strong_ordering compareNames(const QString& a, const QString& b)
{
    // Normalising makes a precomposed "é" equal to "e" plus a combining accent. UCS-4 is needed
    // because UTF-16 units would sort U+1F600 (first unit 0xD83D) before U+FF01.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
}

std::optional<OllamaModel> modelFrom(const QJsonObject& entry)
{
    const QJsonValue name = entry.value(QLatin1String("name"));
    if (!name.isString() || name.toString().isEmpty()) return std::nullopt;
    OllamaModel model;
    model.name = name.toString();
    const QJsonValue details = entry.value(QLatin1String("details"));
    if (details.isObject()) {
        const QJsonValue size = details.toObject().value(QLatin1String("parameter_size"));
        if (size.isString()) {
            // The raw text is kept even when no number can be read from it.
            model.parameterSizeText = size.toString();
            model.parameterBillions = OllamaModel::parameterBillionsFrom(size.toString());
        }
    }
    const QJsonValue bytes = entry.value(QLatin1String("size"));
    // The bound lies just under 2^63, so the cast to qint64 cannot overflow.
    if (bytes.isDouble() && std::isfinite(bytes.toDouble()) && std::abs(bytes.toDouble()) < 9.2e18)
        model.sizeBytes = qint64(std::trunc(bytes.toDouble()));
    return model;
}

}  // namespace

std::optional<double> OllamaModel::parameterBillionsFrom(const QString& text)
{
    // Case and outer blanks don't matter: " 7.6b " becomes "7.6B" and gives 7.6. A bare "B" leaves
    // an empty number and gives no value.
    const QString upper = text.trimmed().toUpper();
    if (upper.endsWith(QLatin1Char('B'))) return decimal(upper.chopped(1));
    if (upper.endsWith(QLatin1Char('M'))) {
        const auto millions = decimal(upper.chopped(1));
        if (!millions) return std::nullopt;
        return *millions / 1000.0;
    }
    return std::nullopt;
}

void OllamaService::sortModels(QList<OllamaModel>& models)
{
    // Unknown sizes count as 0 and sink to the end. Equal sizes go by name in descending order, so
    // "b" comes before "a". The comparison needs sizes that are not NaN, which the number parser
    // ensures.
    std::stable_sort(models.begin(), models.end(), [](const OllamaModel& a, const OllamaModel& b) {
        const double left = a.parameterBillions.value_or(0.0);
        const double right = b.parameterBillions.value_or(0.0);
        if (left != right) return left > right;
        return compareNames(a.name, b.name) > 0;
    });
}

std::optional<QList<OllamaModel>> OllamaService::parseModels(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue entries = doc.object().value(QLatin1String("models"));
    if (!entries.isArray()) return std::nullopt;
    QList<OllamaModel> models;
    for (const QJsonValue& entry : entries.toArray()) {
        // An entry that is no object makes the whole reply unreadable, whereas an object without a
        // name is just skipped.
        if (!entry.isObject()) return std::nullopt;
        if (auto model = modelFrom(entry.toObject())) models.append(std::move(*model));
    }
    sortModels(models);
    return models;
}

// The parameters are taken by value so that they live in the coroutine across the wait.
QCoro::Task<std::optional<QList<OllamaModel>>> OllamaService::listModels(QString baseURL, CancellationToken cancel)
{
    const auto url = LLM::endpoint(baseURL, QStringLiteral("/api/tags"));
    if (!url) co_return std::nullopt;
    platform::HttpRequest request;
    request.method = "GET";
    request.url = *url;
    request.timeout = kProbeTimeout;
    const auto reply = co_await LLM::send(std::move(request), std::move(cancel));
    if (!reply || !reply->isSuccess()) co_return std::nullopt;
    co_return parseModels(reply->body);
}

QCoro::Task<OllamaService::Status> OllamaService::status(QString baseURL)
{
    auto models = co_await listModels(std::move(baseURL));
    if (!models) co_return Status::notDetected();
    co_return Status::ready(std::move(*models));
}

}  // namespace quilo
