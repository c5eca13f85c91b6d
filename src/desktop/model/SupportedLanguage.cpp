/*
 * Holds the table of languages offered and picks a default from the user's preferred ones. The
 * table is turned into a list once, and the set of codes is built from that list, so both agree.
 * systemDefaultLanguage takes the preferred tags from a replaceable provider or from the system,
 * and defaultLanguageFor reduces them to one supported code. The provider is the only state that
 * changes, and a mutex guards it.
 */
#include "desktop/model/SupportedLanguage.h"

#include <QLocale>
#include <QSet>
#include <mutex>

namespace quilo {

namespace {
// One row of the table as UTF-16 literals, so the table is a compile-time constant and QStrings
// are made only when all() first runs.
struct Entry {
    const char16_t* code;
    const char16_t* name;
    const char16_t* nativeName;
};

// Alphabetical by English name; the order is what menus and pickers show.
constexpr Entry kLanguages[] = {
    {u"af", u"Afrikaans", u"Afrikaans"},
    {u"sq", u"Albanian", u"Shqip"},
    {u"am", u"Amharic", u"አማርኛ"},
    {u"ar", u"Arabic", u"العربية"},
    {u"hy", u"Armenian", u"Հայերեն"},
    {u"as", u"Assamese", u"অসমীয়া"},
    {u"az", u"Azerbaijani", u"Azərbaycan"},
    {u"ba", u"Bashkir", u"Башҡорт"},
    {u"eu", u"Basque", u"Euskara"},
    {u"be", u"Belarusian", u"Беларуская"},
    {u"bn", u"Bengali", u"বাংলা"},
    {u"bs", u"Bosnian", u"Bosanski"},
    {u"br", u"Breton", u"Brezhoneg"},
    {u"bg", u"Bulgarian", u"Български"},
    {u"my", u"Burmese", u"မြန်မာ"},
    {u"yue", u"Cantonese", u"粵語"},
    {u"ca", u"Catalan", u"Català"},
    {u"zh", u"Chinese", u"中文"},
    {u"hr", u"Croatian", u"Hrvatski"},
    {u"cs", u"Czech", u"Čeština"},
    {u"da", u"Danish", u"Dansk"},
    {u"nl", u"Dutch", u"Nederlands"},
    {u"en", u"English", u"English"},
    {u"et", u"Estonian", u"Eesti"},
    {u"fo", u"Faroese", u"Føroyskt"},
    {u"fi", u"Finnish", u"Suomi"},
    {u"fr", u"French", u"Français"},
    {u"gl", u"Galician", u"Galego"},
    {u"ka", u"Georgian", u"ქართული"},
    {u"de", u"German", u"Deutsch"},
    {u"el", u"Greek", u"Ελληνικά"},
    {u"gu", u"Gujarati", u"ગુજરાતી"},
    {u"ht", u"Haitian Creole", u"Kreyòl Ayisyen"},
    {u"ha", u"Hausa", u"Hausa"},
    {u"haw", u"Hawaiian", u"ʻŌlelo Hawaiʻi"},
    {u"he", u"Hebrew", u"עברית"},
    {u"hi", u"Hindi", u"हिन्दी"},
    {u"hu", u"Hungarian", u"Magyar"},
    {u"is", u"Icelandic", u"Íslenska"},
    {u"id", u"Indonesian", u"Bahasa Indonesia"},
    {u"it", u"Italian", u"Italiano"},
    {u"ja", u"Japanese", u"日本語"},
    {u"jv", u"Javanese", u"Basa Jawa"},
    {u"kn", u"Kannada", u"ಕನ್ನಡ"},
    {u"kk", u"Kazakh", u"Қазақша"},
    {u"km", u"Khmer", u"ខ្មែរ"},
    {u"ko", u"Korean", u"한국어"},
    {u"lo", u"Lao", u"ລາວ"},
    {u"la", u"Latin", u"Latina"},
    {u"lv", u"Latvian", u"Latviešu"},
    {u"ln", u"Lingala", u"Lingála"},
    {u"lt", u"Lithuanian", u"Lietuvių"},
    {u"lb", u"Luxembourgish", u"Lëtzebuergesch"},
    {u"mk", u"Macedonian", u"Македонски"},
    {u"mg", u"Malagasy", u"Malagasy"},
    {u"ms", u"Malay", u"Bahasa Melayu"},
    {u"ml", u"Malayalam", u"മലയാളം"},
    {u"mt", u"Maltese", u"Malti"},
    {u"mi", u"Maori", u"Te Reo Māori"},
    {u"mr", u"Marathi", u"मराठी"},
    {u"mn", u"Mongolian", u"Монгол"},
    {u"ne", u"Nepali", u"नेपाली"},
    {u"no", u"Norwegian", u"Norsk"},
    {u"nn", u"Nynorsk", u"Nynorsk"},
    {u"oc", u"Occitan", u"Occitan"},
    {u"ps", u"Pashto", u"پښتو"},
    {u"fa", u"Persian", u"فارسی"},
    {u"pl", u"Polish", u"Polski"},
    {u"pt", u"Portuguese", u"Português"},
    {u"pa", u"Punjabi", u"ਪੰਜਾਬੀ"},
    {u"ro", u"Romanian", u"Română"},
    {u"ru", u"Russian", u"Русский"},
    {u"sa", u"Sanskrit", u"संस्कृतम्"},
    {u"sr", u"Serbian", u"Српски"},
    {u"sn", u"Shona", u"ChiShona"},
    {u"sd", u"Sindhi", u"سنڌي"},
    {u"si", u"Sinhala", u"සිංහල"},
    {u"sk", u"Slovak", u"Slovenčina"},
    {u"sl", u"Slovenian", u"Slovenščina"},
    {u"so", u"Somali", u"Soomaali"},
    {u"es", u"Spanish", u"Español"},
    {u"su", u"Sundanese", u"Basa Sunda"},
    {u"sw", u"Swahili", u"Kiswahili"},
    {u"sv", u"Swedish", u"Svenska"},
    {u"tl", u"Tagalog", u"Tagalog"},
    {u"tg", u"Tajik", u"Тоҷикӣ"},
    {u"ta", u"Tamil", u"தமிழ்"},
    {u"tt", u"Tatar", u"Татарча"},
    {u"te", u"Telugu", u"తెలుగు"},
    {u"th", u"Thai", u"ไทย"},
    {u"bo", u"Tibetan", u"བོད་སྐད"},
    {u"tr", u"Turkish", u"Türkçe"},
    {u"tk", u"Turkmen", u"Türkmen"},
    {u"uk", u"Ukrainian", u"Українська"},
    {u"ur", u"Urdu", u"اردو"},
    {u"uz", u"Uzbek", u"Oʻzbek"},
    {u"vi", u"Vietnamese", u"Tiếng Việt"},
    {u"cy", u"Welsh", u"Cymraeg"},
    {u"yi", u"Yiddish", u"ייִדיש"},
    {u"yo", u"Yoruba", u"Yorùbá"},
};

// Must stay a code in the table above: defaultLanguageFor returns it without looking it up.
constexpr const char* kFallbackLanguage = "en";

// Guards the provider below, both when it is replaced and while it runs.
std::mutex gProviderMutex;
std::function<QStringList()> gPreferredLanguagesProvider;
}  // namespace

const QList<SupportedLanguage>& SupportedLanguage::all()
{
    // Built on the first call; initialization of a local static is thread-safe, and the returned
    // reference stays valid until the program exits. The list keeps the table's order.
    static const QList<SupportedLanguage> list = [] {
        QList<SupportedLanguage> result;
        result.reserve(std::size(kLanguages));
        for (const Entry& e : kLanguages)
            result.append({QString::fromUtf16(e.code), QString::fromUtf16(e.name), QString::fromUtf16(e.nativeName)});
        return result;
    }();
    return list;
}

const QSet<QString>& SupportedLanguage::supportedCodes()
{
    // Calls all() on first use, so a language added to the table shows up here with no second list
    // to maintain.
    static const QSet<QString> codes = [] {
        QSet<QString> result;
        for (const SupportedLanguage& language : all()) result.insert(language.code);
        return result;
    }();
    return codes;
}

std::optional<SupportedLanguage> SupportedLanguage::find(const QString& code)
{
    // Codes are compared exactly, case included: "en" is found, while "EN" and "en-US" are not. A
    // full tag has to be cut to its language part first.
    for (const SupportedLanguage& language : all())
        if (language.code == code) return language;
    return std::nullopt;
}

QString defaultLanguageFor(const QStringList& preferredLanguages)
{
    // Only the first tag counts, cut at its first "-" and otherwise taken as it
    // stands: no case folding, no script or region mapping.
    const QString candidate = preferredLanguages.isEmpty() ? QString::fromLatin1(kFallbackLanguage)
                                                           : preferredLanguages.first().section(QLatin1Char('-'), 0, 0);
    // For example, "pt-BR" is cut to "pt", which is in the table and is returned. "nb-NO" gives
    // "nb", which is not, so the result is "en" even if a later tag in the list is supported. An
    // empty first tag ends at "en" too.
    return SupportedLanguage::supportedCodes().contains(candidate) ? candidate : QString::fromLatin1(kFallbackLanguage);
}

QStringList preferredLanguages()
{
    {
        // The lock is held while the provider runs, so a provider must not call
        // preferredLanguages() or setPreferredLanguagesProvider() itself: the mutex is not
        // recursive. The braces release it before the system is asked.
        std::lock_guard lock(gProviderMutex);
        if (gPreferredLanguagesProvider) return gPreferredLanguagesProvider();
    }
    // Qt lists the user interface languages in order of preference, which matters because
    // defaultLanguageFor looks only at the first.
    return QLocale::system().uiLanguages();
}

void setPreferredLanguagesProvider(std::function<QStringList()> provider)
{
    std::lock_guard lock(gProviderMutex);
    // An empty function removes the provider, and preferredLanguages() goes back to the system's
    // list.
    gPreferredLanguagesProvider = std::move(provider);
}

// Nothing is cached, so each call reflects the provider or system settings of that moment.
QString systemDefaultLanguage() { return defaultLanguageFor(preferredLanguages()); }

}  // namespace quilo
