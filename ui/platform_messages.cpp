/*
 * Keeps the five user-facing serial-port messages of every wizard language as UTF-8 and serves
 * them in the code page of the current language. LoadPlatformMessages finds the language's row by
 * text resource id, widens each text to UTF-16, converts it with g_nCodePage and swaps the five
 * results into g_loaded under a mutex. PlatformMessageText copies one of them out and fills in the
 * port and the detail, and PlatformLineFor picks the message and detail for a serial port that
 * failed to open. Until the first load every loaded text is empty, so every line built from them
 * is empty too.
 */
#include "ui/platform_messages.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/os/codepage.h"
#include "ui/language.h"

// Defined at global scope, outside namespace ui, to match the extern declaration in the header;
// nothing in this file reads or writes it.
CLockedText g_strPlatformLine;

namespace ui {
namespace {

// Must equal the number of PlatformMessage values: each enum value, cast to size_t, indexes texts
// and g_loaded directly, NoSerialPort as 0 through Busy as 4.
constexpr std::size_t kMessageCount = 5;
// Id of the English row, the first in kMessages; MessagesOf falls back to it.
constexpr WORD kEnglishId = 139;

// One row of kMessages: a language's text resource id and its five messages.
struct LanguageMessages {
    // The ids in the table are all distinct, so the first row that matches is the only one.
    WORD languageId;
    // Pointers to string literals, so a string_view over one of them stays valid for the whole run
    // of the program.
    std::array<const char*, kMessageCount> texts;  // UTF-8, in PlatformMessage order
};

// %1 is the port ("COM3"), %2 the group or the program; commands stay as they are typed.
constexpr LanguageMessages kMessages[] = {
    // Generated table kept by hand: resource id of the language text, then the five messages.
    {139,  // English
     {"No serial port found: connect the data cable and start again.",
      "No access to %1: run sudo adduser $USER %2 and log in again.",
      "%1 is in use by %2: close that program and try again.",
      "%1 is in use by ModemManager: run sudo systemctl stop ModemManager",
      "%1 is busy: close the program that uses it and try again."}},
    {135,  // German
     {"Kein serieller Anschluss gefunden: Datenkabel anschließen und neu starten.",
      "Kein Zugriff auf %1: sudo adduser $USER %2 ausführen und neu anmelden.",
      "%1 wird von %2 benutzt: Programm schließen und erneut versuchen.",
      "%1 wird von ModemManager benutzt: sudo systemctl stop ModemManager ausführen",
      "%1 ist belegt: Programm schließen, das ihn benutzt, und erneut versuchen."}},
    {138,  // Arabic
     {"لم يتم العثور على منفذ تسلسلي: قم بتوصيل كابل البيانات وابدأ من جديد.",
      "لا يمكن الوصول إلى %1: نفذ sudo adduser $USER %2 ثم سجل الدخول مجددا.",
      "%1 قيد الاستخدام من قبل %2: أغلق البرنامج وحاول مرة أخرى.",
      "%1 قيد الاستخدام من قبل ModemManager: نفذ sudo systemctl stop ModemManager",
      "%1 مشغول: أغلق البرنامج الذي يستخدمه وحاول مرة أخرى."}},
    {140,  // Russian
     {"Последовательный порт не найден: подключите кабель и запустите снова.",
      "Нет доступа к %1: выполните sudo adduser $USER %2 и войдите в систему снова.",
      "%1 занят программой %2: закройте её и повторите попытку.",
      "%1 занят ModemManager: выполните sudo systemctl stop ModemManager",
      "%1 занят: закройте программу, которая его использует, и повторите попытку."}},
    {141,  // ChineseS
     {"未找到串口：请连接数据线后重新启动。",
      "无法访问 %1：请运行 sudo adduser $USER %2 并重新登录。",
      "%1 正被 %2 使用：请关闭该程序后重试。",
      "%1 正被 ModemManager 使用：请运行 sudo systemctl stop ModemManager",
      "%1 忙：请关闭正在使用它的程序后重试。"}},
    {142,  // Brazilian
     {"Nenhuma porta serial encontrada: conecte o cabo de dados e inicie novamente.",
      "Sem acesso a %1: execute sudo adduser $USER %2 e faça login novamente.",
      "%1 está em uso por %2: feche esse programa e tente novamente.",
      "%1 está em uso pelo ModemManager: execute sudo systemctl stop ModemManager",
      "%1 está ocupada: feche o programa que a usa e tente novamente."}},
    {143,  // Bulgarian
     {"Не е намерен сериен порт: свържете кабела за данни и стартирайте отново.",
      "Няма достъп до %1: изпълнете sudo adduser $USER %2 и влезте отново в системата.",
      "%1 се използва от %2: затворете програмата и опитайте отново.",
      "%1 се използва от ModemManager: изпълнете sudo systemctl stop ModemManager",
      "%1 е зает: затворете програмата, която го използва, и опитайте отново."}},
    {144,  // Catalan
     {"No s'ha trobat cap port sèrie: connecteu el cable de dades i torneu a començar.",
      "Sense accés a %1: executeu sudo adduser $USER %2 i torneu a iniciar la sessió.",
      "%1 està en ús per %2: tanqueu aquest programa i torneu-ho a provar.",
      "%1 està en ús per ModemManager: executeu sudo systemctl stop ModemManager",
      "%1 està ocupat: tanqueu el programa que l'utilitza i torneu-ho a provar."}},
    {145,  // ChineseT
     {"找不到序列埠：請連接傳輸線後重新啟動。",
      "無法存取 %1：請執行 sudo adduser $USER %2 並重新登入。",
      "%1 正被 %2 使用：請關閉該程式後再試一次。",
      "%1 正被 ModemManager 使用：請執行 sudo systemctl stop ModemManager",
      "%1 忙碌中：請關閉正在使用它的程式後再試一次。"}},
    {146,  // Croatian
     {"Serijski priključak nije pronađen: priključite podatkovni kabel i pokrenite ponovno.",
      "Nema pristupa %1: pokrenite sudo adduser $USER %2 i ponovno se prijavite.",
      "%1 koristi %2: zatvorite taj program i pokušajte ponovno.",
      "%1 koristi ModemManager: pokrenite sudo systemctl stop ModemManager",
      "%1 je zauzet: zatvorite program koji ga koristi i pokušajte ponovno."}},
    {147,  // Czech
     {"Nenalezen žádný sériový port: připojte datový kabel a spusťte znovu.",
      "Bez přístupu k %1: spusťte sudo adduser $USER %2 a znovu se přihlaste.",
      "%1 používá %2: zavřete tento program a zkuste to znovu.",
      "%1 používá ModemManager: spusťte sudo systemctl stop ModemManager",
      "%1 je obsazen: zavřete program, který jej používá, a zkuste to znovu."}},
    {148,  // Danish
     {"Ingen seriel port fundet: tilslut datakablet og start igen.",
      "Ingen adgang til %1: kør sudo adduser $USER %2 og log ind igen.",
      "%1 bruges af %2: luk programmet og prøv igen.",
      "%1 bruges af ModemManager: kør sudo systemctl stop ModemManager",
      "%1 er optaget: luk programmet, der bruger den, og prøv igen."}},
    {149,  // Dutch
     {"Geen seriële poort gevonden: sluit de datakabel aan en start opnieuw.",
      "Geen toegang tot %1: voer sudo adduser $USER %2 uit en meld u opnieuw aan.",
      "%1 wordt gebruikt door %2: sluit dat programma en probeer het opnieuw.",
      "%1 wordt gebruikt door ModemManager: voer sudo systemctl stop ModemManager uit",
      "%1 is bezet: sluit het programma dat de poort gebruikt en probeer het opnieuw."}},
    {150,  // Finnish
     {"Sarjaporttia ei löytynyt: liitä datakaapeli ja käynnistä uudelleen.",
      "Ei pääsyä porttiin %1: suorita sudo adduser $USER %2 ja kirjaudu uudelleen.",
      "%1 on ohjelman %2 käytössä: sulje ohjelma ja yritä uudelleen.",
      "%1 on ModemManagerin käytössä: suorita sudo systemctl stop ModemManager",
      "%1 on varattu: sulje sitä käyttävä ohjelma ja yritä uudelleen."}},
    {151,  // French
     {"Aucun port série trouvé : branchez le câble de données et relancez.",
      "Pas d'accès à %1 : exécutez sudo adduser $USER %2 puis reconnectez-vous.",
      "%1 est utilisé par %2 : fermez ce programme et réessayez.",
      "%1 est utilisé par ModemManager : exécutez sudo systemctl stop ModemManager",
      "%1 est occupé : fermez le programme qui l'utilise et réessayez."}},
    {152,  // Greek
     {"Δεν βρέθηκε σειριακή θύρα: συνδέστε το καλώδιο δεδομένων και ξεκινήστε ξανά.",
      "Χωρίς πρόσβαση στη %1: εκτελέστε sudo adduser $USER %2 και συνδεθείτε ξανά.",
      "Η %1 χρησιμοποιείται από το %2: κλείστε το πρόγραμμα και δοκιμάστε ξανά.",
      "Η %1 χρησιμοποιείται από το ModemManager: εκτελέστε sudo systemctl stop ModemManager",
      "Η %1 είναι απασχολημένη: κλείστε το πρόγραμμα που τη χρησιμοποιεί και δοκιμάστε ξανά."}},
    {153,  // Hebrew
     {"לא נמצאה יציאה טורית: חבר את כבל הנתונים והפעל מחדש.",
      "אין גישה אל %1: הרץ sudo adduser $USER %2 והתחבר מחדש.",
      "%1 בשימוש על ידי %2: סגור את התוכנית ונסה שוב.",
      "%1 בשימוש על ידי ModemManager: הרץ sudo systemctl stop ModemManager",
      "%1 תפוסה: סגור את התוכנית שמשתמשת בה ונסה שוב."}},
    {154,  // Hungarian
     {"Nem található soros port: csatlakoztassa az adatkábelt, és indítsa újra.",
      "Nincs hozzáférés: %1. Futtassa: sudo adduser $USER %2, majd jelentkezzen be újra.",
      "A(z) %1 portot a(z) %2 használja: zárja be a programot, és próbálja újra.",
      "A(z) %1 portot a ModemManager használja: futtassa: sudo systemctl stop ModemManager",
      "A(z) %1 foglalt: zárja be az azt használó programot, és próbálja újra."}},
    {155,  // Indonesian
     {"Port serial tidak ditemukan: sambungkan kabel data dan mulai lagi.",
      "Tidak ada akses ke %1: jalankan sudo adduser $USER %2 lalu login kembali.",
      "%1 sedang digunakan oleh %2: tutup program itu dan coba lagi.",
      "%1 sedang digunakan oleh ModemManager: jalankan sudo systemctl stop ModemManager",
      "%1 sibuk: tutup program yang menggunakannya dan coba lagi."}},
    {156,  // Italian
     {"Nessuna porta seriale trovata: collegare il cavo dati e riavviare.",
      "Nessun accesso a %1: eseguire sudo adduser $USER %2 e accedere di nuovo.",
      "%1 è in uso da %2: chiudere il programma e riprovare.",
      "%1 è in uso da ModemManager: eseguire sudo systemctl stop ModemManager",
      "%1 è occupata: chiudere il programma che la usa e riprovare."}},
    {157,  // Malay
     {"Tiada port bersiri ditemui: sambungkan kabel data dan mulakan semula.",
      "Tiada akses ke %1: jalankan sudo adduser $USER %2 dan log masuk semula.",
      "%1 sedang digunakan oleh %2: tutup program itu dan cuba lagi.",
      "%1 sedang digunakan oleh ModemManager: jalankan sudo systemctl stop ModemManager",
      "%1 sibuk: tutup program yang menggunakannya dan cuba lagi."}},
    {158,  // Norwegian
     {"Fant ingen seriell port: koble til datakabelen og start på nytt.",
      "Ingen tilgang til %1: kjør sudo adduser $USER %2 og logg inn på nytt.",
      "%1 brukes av %2: lukk programmet og prøv igjen.",
      "%1 brukes av ModemManager: kjør sudo systemctl stop ModemManager",
      "%1 er opptatt: lukk programmet som bruker den, og prøv igjen."}},
    {159,  // Polish
     {"Nie znaleziono portu szeregowego: podłącz kabel danych i uruchom ponownie.",
      "Brak dostępu do %1: uruchom sudo adduser $USER %2 i zaloguj się ponownie.",
      "%1 jest używany przez %2: zamknij ten program i spróbuj ponownie.",
      "%1 jest używany przez ModemManager: uruchom sudo systemctl stop ModemManager",
      "%1 jest zajęty: zamknij program, który go używa, i spróbuj ponownie."}},
    {160,  // Portuguese
     {"Nenhuma porta série encontrada: ligue o cabo de dados e inicie novamente.",
      "Sem acesso a %1: execute sudo adduser $USER %2 e volte a iniciar sessão.",
      "%1 está a ser utilizada por %2: feche esse programa e tente novamente.",
      "%1 está a ser utilizada pelo ModemManager: execute sudo systemctl stop ModemManager",
      "%1 está ocupada: feche o programa que a utiliza e tente novamente."}},
    {161,  // Slovenian
     {"Serijska vrata niso najdena: priključite podatkovni kabel in znova zaženite.",
      "Ni dostopa do %1: zaženite sudo adduser $USER %2 in se znova prijavite.",
      "%1 uporablja %2: zaprite ta program in poskusite znova.",
      "%1 uporablja ModemManager: zaženite sudo systemctl stop ModemManager",
      "%1 so zasedena: zaprite program, ki jih uporablja, in poskusite znova."}},
    {162,  // Spanish
     {"No se encontró ningún puerto serie: conecte el cable de datos y vuelva a empezar.",
      "Sin acceso a %1: ejecute sudo adduser $USER %2 y vuelva a iniciar sesión.",
      "%1 está en uso por %2: cierre ese programa e inténtelo de nuevo.",
      "%1 está en uso por ModemManager: ejecute sudo systemctl stop ModemManager",
      "%1 está ocupado: cierre el programa que lo usa e inténtelo de nuevo."}},
    {163,  // Swedish
     {"Ingen seriell port hittades: anslut datakabeln och starta igen.",
      "Ingen åtkomst till %1: kör sudo adduser $USER %2 och logga in igen.",
      "%1 används av %2: stäng programmet och försök igen.",
      "%1 används av ModemManager: kör sudo systemctl stop ModemManager",
      "%1 är upptagen: stäng programmet som använder den och försök igen."}},
    {164,  // Thai
     {"ไม่พบพอร์ตอนุกรม: เชื่อมต่อสายข้อมูลแล้วเริ่มใหม่",
      "ไม่สามารถเข้าถึง %1: เรียกใช้ sudo adduser $USER %2 แล้วเข้าสู่ระบบใหม่",
      "%1 ถูกใช้งานโดย %2: ปิดโปรแกรมนั้นแล้วลองอีกครั้ง",
      "%1 ถูกใช้งานโดย ModemManager: เรียกใช้ sudo systemctl stop ModemManager",
      "%1 ไม่ว่าง: ปิดโปรแกรมที่ใช้งานอยู่แล้วลองอีกครั้ง"}},
    {165,  // Turkish
     {"Seri bağlantı noktası bulunamadı: veri kablosunu takın ve yeniden başlatın.",
      "%1 erişimi yok: sudo adduser $USER %2 komutunu çalıştırın ve yeniden oturum açın.",
      "%1, %2 tarafından kullanılıyor: o programı kapatıp yeniden deneyin.",
      "%1, ModemManager tarafından kullanılıyor: sudo systemctl stop ModemManager çalıştırın",
      "%1 meşgul: onu kullanan programı kapatıp yeniden deneyin."}},
    {166,  // Slovak
     {"Nenašiel sa žiadny sériový port: pripojte dátový kábel a spustite znova.",
      "Bez prístupu k %1: spustite sudo adduser $USER %2 a znova sa prihláste.",
      "%1 používa %2: zatvorte tento program a skúste to znova.",
      "%1 používa ModemManager: spustite sudo systemctl stop ModemManager",
      "%1 je obsadený: zatvorte program, ktorý ho používa, a skúste to znova."}},
};

// Linear search over the 30 rows; an id that matches none is answered with the English row.
const LanguageMessages& MessagesOf(WORD languageId) {
    for (const LanguageMessages& language : kMessages) {
        if (language.languageId == languageId) return language;
    }
    // The recursion ends after one step only because a row with kEnglishId is in the table;
    // without that row an unknown id would recurse without end.
    return MessagesOf(kEnglishId);
}

// UTF-8 to UTF-16; the texts above are well-formed and inside the basic plane.
std::u16string Widen(std::string_view utf8) {
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the count of continuation bytes: below 0x80 none, below 0xE0 one,
        // below 0xF0 two, otherwise three.
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the payload bits of the lead byte: 0x1F with one continuation byte, 0x0F
        // with two, 0x07 with three. Example: é is C3 A9; 0xC3 & 0x1F is 0x03, and (0x03 << 6) |
        // (0xA9 & 0x3F) gives 0xE9.
        std::uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
        // Each continuation byte adds six bits; the bound on utf8.size() keeps a sequence cut
        // short at the end from reading past the input.
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
            code = (code << 6) |
                   (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        }
        // One UTF-16 unit per character; a three-byte sequence such as E2 82 AC becomes 0x20AC.
        wide.push_back(static_cast<char16_t>(code));
        // Steps over the whole sequence; for one cut short at the end, i passes utf8.size() and
        // the loop ends.
        i += static_cast<std::size_t>(extra) + 1;
    }
    return wide;
}

// Guards g_loaded, so a load on one thread and PlatformMessageText on another never see the array
// half replaced.
std::mutex g_loadedLock;
// Holds empty strings until the first LoadPlatformMessages.
std::array<std::string, kMessageCount> g_loaded;  // in the code page of the last load; guarded

// Each search resumes just after the inserted value, so a value that itself contains the marker is
// not rescanned and the loop ends: "%1 is busy" with "COM3" becomes "COM3 is busy", and the next
// search starts at offset 4.
void ReplaceAll(std::string& text, std::string_view marker, std::string_view value) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

}  // namespace

// All conversions run before the lock is taken, so the lock is held only for the move and a reader
// waits only for that.
void LoadPlatformMessages(WORD languageId) {
    const LanguageMessages& language = MessagesOf(languageId);
    std::array<std::string, kMessageCount> converted;
    for (std::size_t i = 0; i < kMessageCount; ++i) {
        // Reads g_nCodePage at the time of the call; a later change of it does not reconvert texts
        // that are already loaded.
        os::WideToCodePage(g_nCodePage, Widen(language.texts[i]), converted[i]);
    }
    std::lock_guard guard(g_loadedLock);
    // The five texts are replaced together, never one by one.
    g_loaded = std::move(converted);
}

// The template is copied under the lock and the substitution works on the copy outside it, so a
// later load cannot change a text already handed out.
std::string PlatformMessageText(PlatformMessage message, std::string_view port,
                                std::string_view detail) {
    std::string text;
    {
        std::lock_guard guard(g_loadedLock);
        // message must be one of the five enum values, since its number indexes the array as it
        // is.
        text = g_loaded[static_cast<std::size_t>(message)];
    }
    // %1 is replaced before %2; an empty detail simply removes every %2 marker from the text.
    ReplaceAll(text, "%1", port);
    ReplaceAll(text, "%2", detail);
    return text;
}

// Reads the UTF-8 table directly, independent of any load and of g_nCodePage, with the same
// English fallback as the load.
std::string_view PlatformMessageSource(WORD languageId, PlatformMessage message) {
    return MessagesOf(languageId).texts[static_cast<std::size_t>(message)];
}

// Chooses message and detail by the kind of problem: the group for a missing permission, the
// holders for a port held by a program, no detail for ModemManager and busy, whose texts carry no
// %2.
std::string PlatformLineFor(const os::SerialOpenProblem& problem, std::string_view port) {
    using Kind = os::SerialOpenProblem::Kind;
    switch (problem.kind) {
    case Kind::NoPermission:
        return PlatformMessageText(PlatformMessage::NoPermission, port, problem.group);
    case Kind::HeldByProgram:
        return PlatformMessageText(PlatformMessage::HeldByProgram, port, problem.holders);
    case Kind::HeldByModemManager:
        return PlatformMessageText(PlatformMessage::HeldByModemManager, port, {});
    case Kind::Busy:
        return PlatformMessageText(PlatformMessage::Busy, port, {});
    // No device and other causes give an empty string, which means no platform line; this function
    // never produces the NoSerialPort text.
    case Kind::NoDevice:
    case Kind::Other:
        break;
    }
    // Also reached for a kind value outside the listed cases, again giving no line.
    return {};
}

}  // namespace ui
