/*
 * Maps each LongWorkText value to its dialog or message text, choosing between the English and the
 * native string of one fixed table by the current language.
 */
#include "app/core/long_work_job.h"

#include "app/core/localization.h"

namespace {

struct TextPair {
  const char* native;
  const char* english;
};

}  // namespace

QString LongWorkLabel(LongWorkText text) {
  static constexpr TextPair kTexts[] = {
      {"파일을 여는 중입니다...", "Opening the file..."},
      {"파일을 저장하는 중입니다...", "Saving the file..."},
      {"이벤트 파일을 쓰는 중입니다...", "Writing the event file..."},
      {"캔버스를 바꾸는 중입니다...", "Changing the canvas..."},
      {"클립보드를 처리하는 중입니다...", "Working on the clipboard..."},
      {"복구 파일을 쓸 수 없습니다. 디스크의 빈 공간과 폴더의 쓰기 권한을 확인하십시오.\n%1",
       "The recovery file could not be written. Check the free disk space and that the "
       "folder can be written to.\n%1"},
  };
  // The enum's value indexes the table directly, so the rows must stay in the enum's order, one
  // row for every value.
  const TextPair& t = kTexts[static_cast<int>(text)];
  // Any language other than English gets the native text.
  return QString::fromUtf8(CurrentLanguage() == langEnglish ? t.english : t.native);
}
