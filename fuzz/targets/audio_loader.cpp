// The audio loader's front: what it accepts and refuses before decoding.

#include "fuzz/FuzzTarget.h"
#include "platform/audio/AudioFileLoader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

QUILO_FUZZ_TARGET(audio_loader)
{
    using namespace quilo;
    // The loader reads files: each input becomes one, under one of the names
    // recordings come with (the first byte chooses), in a private folder.
    static const QTemporaryDir folder = [] {
        av_log_set_level(AV_LOG_QUIET);
        return QTemporaryDir(QDir::tempPath() + QStringLiteral("/quilo-fuzz-audio-XXXXXX"));
    }();
    static const char* const kNames[] = {"recording.wav",  "recording.mp3",  "recording.m4a",  "recording.ogg",
                                         "recording.flac", "recording.webm", "recording.aiff", "recording"};
    fuzz::Input in(data, size);
    const QString path = folder.filePath(QString::fromLatin1(kNames[in.byte() % std::size(kNames)]));
    const auto bytes = in.rest();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    const auto facts = platform::AudioFileLoader::probe(path);
    QFile::remove(path);
    if (facts) {
        QUILO_FUZZ_EXPECT(facts->channels > 0);
        QUILO_FUZZ_EXPECT(facts->sampleRate >= platform::AudioFileLoader::kMinSourceSampleRate);
        QUILO_FUZZ_EXPECT(facts->seconds >= 0 && facts->seconds <= platform::AudioFileLoader::kMaxSeconds);
    }
    return 0;
}
