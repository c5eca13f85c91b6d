/*
 * Answers questions about the machine's memory and the system locale, asking the system at each
 * call; a replaceable provider, guarded by a mutex, can stand in for the memory reading.
 */
#include "core/SystemProfile.h"

#include <QLocale>
#include <mutex>
#include <unistd.h>

namespace quilo {

namespace {
std::mutex gProviderMutex;
std::function<std::uint64_t()> gProvider;

std::uint64_t readPhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; the resulting 0 makes isHighRAM false.
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying, so a 32-bit long cannot overflow: 4194304 pages of 4096 bytes
    // give 17179869184, which is high RAM.
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}
}  // namespace

std::uint64_t SystemProfile::physicalMemoryBytes()
{
    std::function<std::uint64_t()> provider;
    {
        std::lock_guard lock(gProviderMutex);
        // Copied under the lock but called after it is released, so a provider may itself call
        // setMemoryProviderForTesting without deadlock.
        provider = gProvider;
    }
    return provider ? provider() : readPhysicalMemory();
}

bool SystemProfile::isHighRAM() { return isHighRAM(physicalMemoryBytes()); }
double SystemProfile::memoryInGB() { return memoryInGB(physicalMemoryBytes()); }

void SystemProfile::setMemoryProviderForTesting(std::function<std::uint64_t()> provider)
{
    std::lock_guard lock(gProviderMutex);
    gProvider = std::move(provider);
}

bool SystemProfile::isEnglishLocale()
{
    const QLocale locale = QLocale::system();
    return locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage
        && QLocale::languageToCode(locale.language()) == QLatin1String("en");
}

QString SystemProfile::currentLanguageDisplayName()
{
    const QLocale locale = QLocale::system();
    const QString language = locale.nativeLanguageName();
    // Without a real language the bare locale name is returned, such as "C".
    if (locale.language() == QLocale::C || language.isEmpty()) return locale.name();
    const QString region = locale.nativeTerritoryName();
    if (locale.territory() == QLocale::AnyTerritory || region.isEmpty()) return language;
    return language + QStringLiteral(" (") + region + QStringLiteral(")");
}

}  // namespace quilo
