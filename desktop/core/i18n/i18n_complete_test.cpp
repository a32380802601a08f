// The rows every dictionary must hold exactly, read through tr() as the program reads them.
#include <gtest/gtest.h>

#include "desktop/core/i18n/i18n.h"

namespace vt::core {
namespace {

// One expected dictionary entry: `source` is the exact Russian key, and `translation` is what tr()
// must return for it in `lang`.
struct Row {
  const char* lang;
  const char* source;
  const char* translation;
};

// The rows with '|' hold plural forms as one text, which tr() looks up as a single key without
// splitting it. The number of forms depends on the language: three in uk and be, two in en, de and
// es, one in kk. Not every text is listed for every language.
const Row kTellingRows[] = {
    {"en", "Нет связи с сервером: {error}", "No connection to the server: {error}"},
    {"de", "Нет связи с сервером: {error}", "Keine Verbindung zum Server: {error}"},
    {"es", "Нет связи с сервером: {error}", "Sin conexión con el servidor: {error}"},
    {"uk", "Нет связи с сервером: {error}", "Немає зв'язку із сервером: {error}"},
    {"be", "Нет связи с сервером: {error}", "Няма сувязі з серверам: {error}"},
    {"kk", "Нет связи с сервером: {error}", "Сервермен байланыс жоқ: {error}"},
    {"en", "Скачано {done} из {total}", "Downloaded {done} of {total}"},
    {"de", "Скачано {done} из {total}", "{done} von {total} heruntergeladen"},
    {"es", "Скачано {done} из {total}", "Descargado {done} de {total}"},
    {"uk", "Скачано {done} из {total}", "Завантажено {done} з {total}"},
    {"be", "Скачано {done} из {total}", "Спампавана {done} з {total}"},
    {"kk", "Скачано {done} из {total}", "{total} ішінен {done} жүктеп алынды"},
    {"en", "Код устарел. Нажмите «Войти через браузер», чтобы получить новый.",
     "The code has expired. Click “Sign in with browser” to get a new one."},
    {"de", "Код устарел. Нажмите «Войти через браузер», чтобы получить новый.",
     "Der Code ist abgelaufen. Klicken Sie auf „Über den Browser anmelden“, um einen neuen zu "
     "erhalten."},
    {"uk", "Код устарел. Нажмите «Войти через браузер», чтобы получить новый.",
     "Код застарів. Натисніть «Увійти через браузер», щоб отримати новий."},
    {"kk", "Код устарел. Нажмите «Войти через браузер», чтобы получить новый.",
     "Кодтың мерзімі өтті. Жаңасын алу үшін «Браузер арқылы кіру» түймесін басыңыз."},
    {"en", "Как в Windows", "As in Windows"},
    {"de", "Как в Windows", "Wie in Windows"},
    {"uk", "Как в Windows", "Як у Windows"},
    {"kk", "Как в Windows", "Windows-тағыдай"},
    {"en", "файл|файла|файлов", "file|files"},
    {"de", "файл|файла|файлов", "Datei|Dateien"},
    {"es", "файл|файла|файлов", "archivo|archivos"},
    {"uk", "файл|файла|файлов", "файл|файли|файлів"},
    {"be", "файл|файла|файлов", "файл|файлы|файлаў"},
    {"kk", "файл|файла|файлов", "файл"},
    {"en", "день|дня|дней", "day|days"},
    {"de", "день|дня|дней", "Tag|Tage"},
    {"es", "день|дня|дней", "día|días"},
    {"uk", "день|дня|дней", "день|дні|днів"},
    {"be", "день|дня|дней", "дзень|дні|дзён"},
    {"kk", "день|дня|дней", "күн"},
};

// A missing entry fails here too: tr() then returns the Russian source, which differs from the
// translation in every row. EXPECT_EQ lets the loop go on, so one run reports all the wrong rows.
TEST(TellingRows, EveryLanguageHoldsThemExactly) {
  for (const auto& row : kTellingRows) {
    // Set again for each row because the table is grouped by text, not by language.
    set_current_language(row.lang);
    // The one-argument tr() fills nothing in, so placeholders such as {error} must come back
    // unchanged.
    EXPECT_EQ(tr(row.source), row.translation) << row.lang << ": " << row.source;
  }
  // The language is process-wide; the empty code, which reads as Russian, keeps the last row's
  // language from reaching later tests.
  set_current_language("");
}

// Placeholders are filled by name, not by position: `done` is passed first, yet the Kazakh text
// puts the 9 МБ of `total` before the 3 МБ of `done`.
TEST(TellingRows, KazakhPutsTheTotalFirst) {
  set_current_language("kk");
  EXPECT_EQ(tr("Скачано {done} из {total}", {{"done", "3 МБ"}, {"total", "9 МБ"}}),
            "9 МБ ішінен 3 МБ жүктеп алынды");
  set_current_language("");
}

}  // namespace
}  // namespace vt::core
