// Ollama's list of installed models (/api/tags) as the program sorts and sizes it.

#include "fuzz/FuzzTarget.h"
#include "intelligence/OllamaService.h"

QUILO_FUZZ_TARGET(ollama_models)
{
    using namespace quilo;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    auto models = OllamaService::parseModels(body);
    if (!models) return 0;
    // Taken before the sort, which works on the list in place: it may reorder the models but must
    // leave as many as it found.
    const qsizetype count = models->size();
    OllamaService::sortModels(*models);
    QUILO_FUZZ_EXPECT(models->size() == count);
    for (const OllamaModel& model : *models) {
        if (model.parameterSizeText) {
            const auto billions = OllamaModel::parameterBillionsFrom(*model.parameterSizeText);
            // A text that yields no number passes; a negative number is a finding, and so is NaN,
            // since NaN >= 0 is false.
            QUILO_FUZZ_EXPECT(!billions || *billions >= 0);
        }
    }
    return 0;
}
