// Writes a Whisper model file of real shapes with random weights, for
// measuring the engine with whisper-transcribe (no real weights are needed).
//
//   whisper-make-model --out FILE [--size tiny|base|small|medium] [--vocab en|multi|v3] [--type f16|f32|q8_0|q5_0|q5_1|q4_0|q4_1]

#include "support/WhisperModelWriter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

// Looks the size, vocabulary and type names up in fixed tables, then hands the shapes they stand
// for to writeTinyWhisperModel, which produces the file. Exits with 2 when the arguments don't add
// up, before anything is written, and with 1 when the writing fails.
int main(int argc, char** argv)
{
    using quilo::whisper::TensorType;
    const std::map<std::string, std::pair<int, int>> sizes = {
        {"tiny", {384, 4}}, {"base", {512, 6}}, {"small", {768, 12}}, {"medium", {1024, 24}}};
    const std::map<std::string, int> vocabs = {{"en", 51864}, {"multi", 51865}, {"v3", 51866}};
    const std::map<std::string, TensorType> types = {
        {"f32", TensorType::f32},   {"f16", TensorType::f16},   {"q8_0", TensorType::q8_0}, {"q5_0", TensorType::q5_0},
        {"q5_1", TensorType::q5_1}, {"q4_0", TensorType::q4_0}, {"q4_1", TensorType::q4_1}};
    std::string out, size = "tiny", vocab = "en", type = "f16";
    // Takes the arguments in pairs, name then value, so a name at the very end without a value is
    // not read and its default stays.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--out")
            out = argv[i + 1];
        else if (a == "--size")
            size = argv[i + 1];
        else if (a == "--vocab")
            vocab = argv[i + 1];
        else if (a == "--type")
            type = argv[i + 1];
    }
    // The at() calls below throw on an unknown key; these checks make sure each name is in its
    // table first.
    if (out.empty() || !sizes.contains(size) || !vocabs.contains(vocab) || !types.contains(type)) {
        std::fprintf(stderr,
                     "usage: whisper-make-model --out FILE [--size tiny|base|small|medium] "
                     "[--vocab en|multi|v3] [--type f16|f32|q8_0|q5_0|q5_1|q4_0|q4_1]\n");
        return 2;
    }
    quilo::test::TinyWhisperModelOptions o;
    o.nState = sizes.at(size).first;
    // Encoder and decoder get the same depth: "small" gives a state of 768 and 12 layers in each.
    o.nAudioLayer = o.nTextLayer = sizes.at(size).second;
    o.nVocab = vocabs.at(vocab);
    // The mel count follows from the vocabulary: "v3" (51866) gets 128 bands, "en" and "multi" get
    // 80.
    o.nMels = o.nVocab == 51866 ? 128 : 80;
    o.type = types.at(type);
    if (!quilo::test::writeTinyWhisperModel(QString::fromStdString(out), o)) {
        std::fprintf(stderr, "whisper-make-model: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
