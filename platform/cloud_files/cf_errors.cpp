/*
 * Turns error codes of the cloud files layer into translated text and Failure values, and errno
 * values into Windows error numbers. A single table holds the known HRESULTs with their message
 * and failure kind; the text and the Failure are both built from a lookup in it, so they agree. A
 * code outside the table still gives a usable result: its hexadecimal number as text and the kind
 * Other. Errors from system calls come in through win32_from_errno, whose result has to be made
 * into an HRESULT before it can be looked up here.
 */
#include "platform/cloud_files/cf_errors.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/translate.h"

namespace vt::platform {
namespace {

// One row per code. The kind is what callers can act on, while the text is meant for the user.
struct KnownCode {
  HRESULT hr;
  std::string_view text;  // Russian source text, translated through tr() when shown
  FailureKind kind;
};

// The table is searched by exact HRESULT and the first match wins, so a code should appear once.
// E_INVALIDARG is also the HRESULT form of ERROR_INVALID_PARAMETER, so that row serves the EINVAL
// and ENAMETOOLONG results of win32_from_errno too. A message added here needs tr_noop, because
// tr() sees it only as a variable at run time.
constexpr KnownCode kKnownCodes[] = {
    {hresult_from_win32(ERROR_FILE_NOT_FOUND), tr_noop("Не удаётся найти указанный файл."), FailureKind::NotFound},
    {hresult_from_win32(ERROR_PATH_NOT_FOUND), tr_noop("Системе не удаётся найти указанный путь."), FailureKind::NotFound},
    {hresult_from_win32(ERROR_ACCESS_DENIED), tr_noop("Отказано в доступе."), FailureKind::Refused},
    {hresult_from_win32(ERROR_NOT_SAME_DEVICE), tr_noop("Система не может переместить файл на другой диск."), FailureKind::Io},
    {hresult_from_win32(ERROR_SHARING_VIOLATION),
     tr_noop("Процесс не может получить доступ к файлу, так как этот файл занят другим процессом."), FailureKind::Io},
    {E_INVALIDARG, tr_noop("Параметр задан неверно."), FailureKind::InvalidArgument},
    {hresult_from_win32(ERROR_DIR_NOT_EMPTY), tr_noop("Папка не пуста."), FailureKind::Io},
    {hresult_from_win32(ERROR_ALREADY_EXISTS), tr_noop("Невозможно создать файл, так как он уже существует."), FailureKind::Io},
    {hresult_from_win32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING), tr_noop("Поставщик облачных файлов не запущен."),
     FailureKind::Unavailable},
    {hresult_from_win32(ERROR_CLOUD_FILE_METADATA_CORRUPT), tr_noop("Метаданные облачного файла повреждены и нечитаемы."),
     FailureKind::Io},
    {hresult_from_win32(ERROR_CLOUD_FILE_METADATA_TOO_LARGE), tr_noop("Метаданные облачного файла слишком велики."),
     FailureKind::InvalidArgument},
    {hresult_from_win32(ERROR_NOT_A_CLOUD_FILE), tr_noop("Файл не является облачным."), FailureKind::NotFound},
    {hresult_from_win32(ERROR_CLOUD_FILE_NOT_IN_SYNC), tr_noop("Файл не синхронизирован с облаком."), FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_ALREADY_CONNECTED), tr_noop("Поставщик облачных файлов уже подключён."),
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_NOT_SUPPORTED), tr_noop("Операция не поддерживается поставщиком облачных файлов."),
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST), tr_noop("Недопустимая операция с облачным файлом."),
     FailureKind::InvalidArgument},
    {hresult_from_win32(ERROR_CLOUD_FILE_UNSUCCESSFUL), tr_noop("Операция с облачным файлом не выполнена."),
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT), tr_noop("Операция применима только к файлам в корне синхронизации."),
     FailureKind::NotFound},
    {hresult_from_win32(ERROR_CLOUD_FILE_IN_USE), tr_noop("Операция не может быть выполнена: облачный файл используется."),
     FailureKind::Io},
    {hresult_from_win32(ERROR_CLOUD_FILE_PINNED), tr_noop("Операция не может быть выполнена: облачный файл закреплён."),
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED), tr_noop("Операция с облачным файлом прервана."),
     FailureKind::Cancelled},
    {hresult_from_win32(ERROR_CLOUD_FILE_ACCESS_DENIED), tr_noop("Доступ к облачному файлу запрещён."), FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS),
     tr_noop("Операция не может быть выполнена: у облачного файла есть жёсткие ссылки."), FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_TIMEOUT), tr_noop("Поставщик облачных файлов не ответил вовремя."),
     FailureKind::Network},
    {hresult_from_win32(ERROR_NOT_FOUND), tr_noop("Элемент не найден."), FailureKind::NotFound},
    {hresult_from_win32(ERROR_DISK_FULL), tr_noop("Недостаточно места на диске."), FailureKind::Io},
    {hresult_from_win32(ERROR_IO_DEVICE), tr_noop("Запрос не был выполнен из-за ошибки ввода/вывода на устройстве."),
     FailureKind::Io},
};

// The result points into the constant table, so it stays valid for the whole run; null means that
// the code is not known.
const KnownCode* find_code(HRESULT hr) {
  for (const auto& known : kKnownCodes)
    if (known.hr == hr) return &known;
  return nullptr;
}

// Goes through an unsigned 32-bit value so that a negative HRESULT prints as its usual eight
// digits: -2147024894 gives "0x80070002". That is ten characters and the closing zero, which fit
// in the 16 bytes.
std::string code_text(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  return buffer;
}

}  // namespace

// A known code gives its translated sentence followed by the number in brackets; an unknown one
// gives the bare number, so there is text to show in both cases.
std::string system_error_text(HRESULT hr) {
  const KnownCode* known = find_code(hr);
  if (!known) return code_text(hr);
  return tr(known->text) + " (" + code_text(hr) + ")";
}

// The code goes through uint32_t before it becomes a long, so where long has 64 bits it stays
// positive: 0x80070002 is stored as 2147942402, not as a negative number. Code that compares it
// with an HRESULT has to convert in the same way.
Failure cf_failure(HRESULT hr) {
  const KnownCode* known = find_code(hr);
  return Failure{system_error_text(hr), known ? known->kind : FailureKind::Other,
                 static_cast<long>(static_cast<std::uint32_t>(hr))};
}

// Several errno values share one Windows number, so the mapping cannot be reversed. The result is
// a plain Win32 number, not an HRESULT.
std::uint32_t win32_from_errno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    // A read-only file system is grouped with missing permissions, because in both cases the write
    // is not allowed.
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    // A busy file and a program file that is being executed or written both mean that another user
    // of the file is in the way.
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL:
    case ENAMETOOLONG: return ERROR_INVALID_PARAMETER;
    // A used-up quota is reported as a full disk: for the user, both mean that there is no room
    // left to write.
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    // Anything else is a failure of the device or the system below the file, never a refusal:
    // calling it "access denied" would send the user looking at permissions.
    default: return ERROR_IO_DEVICE;
  }
}

}  // namespace vt::platform
