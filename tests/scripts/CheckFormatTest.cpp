/*
 * These tests run the check-format script with bash inside a temporary git repository and judge it
 * by exit code, standard output and standard error. ScratchProject builds the repository and runs
 * programs in it; a test first asserts that it is valid, then changes a file and runs the check.
 * Exit code 0 goes with files that follow the style, 1 with files that differ, and a formatter
 * failure must give neither.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

// scripts/check-format on a scratch copy of the project: two small files
// under git, the project's .clang-format and the script itself. Each case
// breaks one thing; the check must fail and say what, never report the files
// as following the style.
namespace {

const QString kSource = QStringLiteral(QUILO_SOURCE_DIR);

// The exit code stays -1 when a program did not finish in time, could not start or was ended by a
// signal, so it cannot be mistaken for 0 or 1.
struct ScriptRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class ScratchProject {
public:
    // The steps are chained with &&, so the first failure skips the rest and leaves `valid` false.
    // A constructor cannot report failure through its result, so each test asserts `valid` before
    // it relies on the project. `git add` comes last because it stages what exists at that moment;
    // nothing is committed.
    ScratchProject()
    {
        valid = dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("scripts"))
            && QDir(dir.path()).mkpath(QStringLiteral("src")) && QDir(dir.path()).mkpath(QStringLiteral("bin"))
            && QFile::copy(kSource + QStringLiteral("/scripts/check-format"), path("scripts/check-format"))
            && QFile::copy(kSource + QStringLiteral("/.clang-format"), path(".clang-format"))
            && write("src/a.cpp", "int a = 1;\n") && write("src/b.h", "#pragma once\n\nint b();\n")
            && run(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}).exitCode == 0
            && run(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("-A")}).exitCode == 0;
    }

    QString path(const char* relative) const { return dir.filePath(QString::fromUtf8(relative)); }

    // Replaces whatever the file held, which lets a test rewrite a tracked file without staging it
    // again. A short write counts as a failure.
    bool write(const char* relative, const QByteArray& text, bool executable = false) const
    {
        QFile file(path(relative));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
        if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return true;
    }

    bool append(const char* relative, const QByteArray& text) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::Append) && file.write(text) == text.size();
    }

    ScriptRun run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A formatter put into bin/ takes the place of the installed one.
        environment.insert(QStringLiteral("PATH"),
                           path("bin") + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // False means a failed start as well as two minutes gone by. The default result then has
        // -1 and empty texts, so a check for an expected message fails too.
        if (!process.waitForFinished(120'000)) return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    ScriptRun checkFormat() const { return run(QStringLiteral("bash"), {path("scripts/check-format")}); }

    QTemporaryDir dir;
    bool valid = false;
};

TEST(CheckFormat, PassesFollowingFilesAndNamesOneThatDiffers)
{
    ScratchProject project;
    ASSERT_TRUE(project.valid);
    const ScriptRun clean = project.checkFormat();
    EXPECT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    EXPECT_TRUE(clean.err.contains(QLatin1String("2 files follow .clang-format"))) << clean.err.toStdString();

    // The file is still valid C++, and only its spacing is off. The name of the differing file
    // goes to standard output alone, while the summary goes to standard error.
    ASSERT_TRUE(project.write("src/a.cpp", "int   a=1;\n"));
    const ScriptRun differing = project.checkFormat();
    EXPECT_EQ(differing.exitCode, 1) << differing.err.toStdString();
    EXPECT_EQ(differing.out, QStringLiteral("src/a.cpp\n"));
    EXPECT_TRUE(differing.err.contains(QLatin1String("1 of 2 files do not follow"))) << differing.err.toStdString();
}

// A file is checked and named by its name as it is on disk, whatever
// characters it holds: git quotes some names when it lists them.
TEST(CheckFormat, ChecksFilesWhateverTheirNames)
{
    // An accented letter, double quotes and a tab are characters that git by default escapes or
    // quotes when it lists names. Each name gets a fresh project, so the count is always the two
    // initial files plus this one, 3.
    for (const char* name : {"src/t\u00e9st.cpp", "src/a \"quoted\" name.h", "src/tab\tname.cpp"}) {
        SCOPED_TRACE(name);
        ScratchProject project;
        ASSERT_TRUE(project.valid);
        ASSERT_TRUE(project.write(name, "int c = 1;\n"));
        // The constructor staged files before this one existed, so it has to be added for git to
        // list it.
        ASSERT_EQ(project.run(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("-A")}).exitCode, 0);
        const ScriptRun clean = project.checkFormat();
        EXPECT_EQ(clean.exitCode, 0) << clean.err.toStdString();
        EXPECT_TRUE(clean.err.contains(QLatin1String("3 files follow .clang-format"))) << clean.err.toStdString();

        ASSERT_TRUE(project.write(name, "int   c=1;\n"));
        const ScriptRun differing = project.checkFormat();
        EXPECT_EQ(differing.exitCode, 1) << differing.err.toStdString();
        // Comparing the whole output shows that the name comes out raw, with no quotes or escapes
        // around it.
        EXPECT_EQ(differing.out, QString::fromUtf8(name) + QLatin1Char('\n'));
    }
}

// The formatter failing is no verdict on the files: each way it can fail
// ends the check with an error that names the cause.
TEST(CheckFormat, FailsAndSaysWhyWhenTheFormatterFails)
{
    // `breakIt` returns whether the damage could be done. The test asserts that, so a case whose
    // setup failed is not taken for a check that failed properly.
    struct Case {
        const char* name;
        std::function<bool(const ScratchProject&)> breakIt;
        const char* said;  // in the error output
    };
    const Case cases[] = {
        {"an unknown key in the style file",
         [](const ScratchProject& p) { return p.append(".clang-format", "NoSuchStyleKey: true\n"); },
         "unknown key 'NoSuchStyleKey'"},
        {"a tracked file that is missing", [](const ScratchProject& p) { return QFile::remove(p.path("src/b.h")); },
         "src/b.h: No such file"},
        {"a formatter that crashes on the files",
         [](const ScratchProject& p) {
             // Answering --dump-config with success gets the check past the style file, so the
             // crash happens on a source file. The script signals itself through $$, and SIGSEGV
             // is the 11 in the expected message.
             return p.write("bin/clang-format-19",
                            "#!/bin/sh\ncase \"$*\" in *--dump-config*) exit 0;; esac\nkill -SEGV $$\n", true);
         },
         "src/a.cpp: clang-format-19 was ended by signal 11"},
        {"a formatter that crashes on the style file",
         [](const ScratchProject& p) { return p.write("bin/clang-format-19", "#!/bin/sh\nkill -ABRT $$\n", true); },
         "cannot read .clang-format"},
        {"a formatter that fails without a word",
         [](const ScratchProject& p) {
             // Status 1 with no output is the hard case: the check itself uses 1 for files that
             // differ, so it must not pass the formatter's status on as its own.
             return p.write("bin/clang-format-19", "#!/bin/sh\ncase \"$*\" in *--dump-config*) exit 0;; esac\nexit 1\n",
                            true);
         },
         "src/b.h: clang-format-19 exited with status 1 and no message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchProject project;
        ASSERT_TRUE(project.valid);
        ASSERT_TRUE(c.breakIt(project));
        const ScriptRun result = project.checkFormat();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.exitCode, 1) << "a failure of the formatter is not a file that differs";
        EXPECT_TRUE(result.err.contains(QLatin1String(c.said))) << result.err.toStdString();
        // The success line ends with this text and a line break, so finding it here would mean
        // that the files were reported as fine.
        EXPECT_FALSE(result.err.contains(QLatin1String("follow .clang-format\n"))) << result.err.toStdString();
    }
}

}  // namespace
