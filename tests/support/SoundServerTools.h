#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace quilo::test {

// Runs `pactl` against the test session's sound server; its trimmed output,
// or none when it failed.
std::optional<QString> pactl(const QStringList& args);
std::optional<bool> sinkMuted(const QString& sink);
bool setSinkMuted(const QString& sink, bool muted);

// Writes a mono sine tone WAV (sox) or an espeak-ng speech WAV into `directory`.
QString writeToneWav(const QString& directory, double seconds, double frequency = 440.0, double amplitude = 0.5);
QString writeSpeechWav(const QString& directory, const QString& text);
// Digital silence: the test microphone only delivers audio while something plays.
QString writeSilenceWav(const QString& directory, double seconds);

// Makes `source` the default source while it lives, then puts the old one back.
class ScopedDefaultSource {
public:
    explicit ScopedDefaultSource(const QString& source);
    ~ScopedDefaultSource();
    bool ok() const { return m_ok; }

private:
    QString m_previous;
    bool m_ok = false;
};

// Plays a WAV into the test microphone (the sink named in $QUILO_TEST_MIC_SINK,
// or `sink`); stops it when destroyed.
class MicrophoneFeed {
public:
    explicit MicrophoneFeed(const QString& wavPath, const QString& sink = {});
    ~MicrophoneFeed();
    bool started() const;
    // Whether it played to the end.
    bool waitForEnd(int timeoutMs = 20000);

private:
    std::unique_ptr<QProcess> m_process;
};

// Listens to the test microphone and throws the audio away while it lives.
// The test microphone hangs off a null output, which sleeps up to 2 s while
// nobody listens and drops what it would have captured meanwhile; a real
// microphone runs on its own clock. This keeps the test one awake the same way.
class MicrophoneListener {
public:
    MicrophoneListener();
    ~MicrophoneListener();
    bool started() const;
    // Waits until the listener hears the microphone: until then the null
    // output may still sleep out the long wait it began while nobody
    // listened, and a capture started meanwhile gets its first audio late.
    bool waitForAudio(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<QProcess> m_process;
};

}  // namespace quilo::test
