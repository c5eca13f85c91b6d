// Replays every committed fuzz input (fuzz/corpus/<target> and
// fuzz/regressions/<target>) through the same target functions that the fuzz
// build runs under the sanitizers, so a mended reader stays mended in the
// normal build too.

#include "fuzz/FuzzTarget.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>
#include <vector>

namespace quilo::fuzz {

namespace {
// The list is a function-local static, built on the first call, so a Registration constructed
// during static initialisation can append to it whatever order the source files are initialised
// in.
std::vector<Registered>& table()
{
    static std::vector<Registered> targets;
    return targets;
}

const QString kFuzzDir = QStringLiteral(QUILO_SOURCE_DIR "/fuzz");

QStringList casesOf(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    // Sorting by name makes the replay order the same on each machine. A folder that does not
    // exist yields an empty list, so a target without regressions needs no special case.
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        files << dir.filePath(name);
    return files;
}
}  // namespace

void violated(const char* condition, const char* file, int line)
{
    // The failure is recorded at the place in the target that found it and is not fatal, so the
    // target runs on after this call.
    ADD_FAILURE_AT(file, line) << "fuzz target property broken: " << condition;
}

// The span points into the vector, so a registration made later can leave it dangling.
std::span<const Registered> registeredTargets() { return table(); }
Registration::Registration(const char* name, Entry entry) { table().push_back({name, entry}); }

namespace {

TEST(FuzzReplay, EveryTargetHasSeedsAndEveryCorpusATarget)
{
    QSet<QString> registered;
    for (const Registered& target : registeredTargets()) {
        registered.insert(QString::fromLatin1(target.name));
        EXPECT_FALSE(casesOf(kFuzzDir + QStringLiteral("/corpus/") + QLatin1String(target.name)).isEmpty())
            << target.name << " has no seed corpus";
    }
    // The set drops duplicate names, so a source that registers nothing and two targets sharing a
    // name both show up here: three files with names a, b, b give 2 against 3.
    EXPECT_EQ(registered.size(),
              QDir(kFuzzDir + QStringLiteral("/targets")).entryList({QStringLiteral("*.cpp")}).size());
    for (const char* kind : {"corpus", "regressions"}) {
        const QDir dir(kFuzzDir + QLatin1Char('/') + QLatin1String(kind));
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_TRUE(registered.contains(name)) << kind << "/" << name.toStdString() << " belongs to no target";
    }
}

TEST(FuzzReplay, EveryCommittedCaseRunsThroughItsTarget)
{
    // With an empty table the loop below would pass without having run a single input.
    ASSERT_FALSE(registeredTargets().empty());
    for (const Registered& target : registeredTargets()) {
        QStringList files = casesOf(kFuzzDir + QStringLiteral("/corpus/") + QLatin1String(target.name));
        files += casesOf(kFuzzDir + QStringLiteral("/regressions/") + QLatin1String(target.name));
        for (const QString& path : files) {
            SCOPED_TRACE(path.toStdString());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            EXPECT_EQ(target.entry(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())),
                      0);
        }
    }
}

}  // namespace
}  // namespace quilo::fuzz
