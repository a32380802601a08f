#include "platform/cloud_files/cf_errors.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/translate.h"

namespace vt::platform {
namespace {

struct KnownCode {
  HRESULT hr;
  std::string_view text;  // Russian source text, translated through tr()
  FailureKind kind;
};

constexpr KnownCode kKnownCodes[] = {
    {hresult_from_win32(ERROR_FILE_NOT_FOUND), "Не удаётся найти указанный файл.", FailureKind::NotFound},
    {hresult_from_win32(ERROR_PATH_NOT_FOUND), "Системе не удаётся найти указанный путь.", FailureKind::NotFound},
    {hresult_from_win32(ERROR_ACCESS_DENIED), "Отказано в доступе.", FailureKind::Refused},
    {hresult_from_win32(ERROR_NOT_SAME_DEVICE), "Система не может переместить файл на другой диск.", FailureKind::Io},
    {hresult_from_win32(ERROR_SHARING_VIOLATION),
     "Процесс не может получить доступ к файлу, так как этот файл занят другим процессом.", FailureKind::Io},
    {E_INVALIDARG, "Параметр задан неверно.", FailureKind::InvalidArgument},
    {hresult_from_win32(ERROR_DIR_NOT_EMPTY), "Папка не пуста.", FailureKind::Io},
    {hresult_from_win32(ERROR_ALREADY_EXISTS), "Невозможно создать файл, так как он уже существует.", FailureKind::Io},
    {hresult_from_win32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING), "Поставщик облачных файлов не запущен.",
     FailureKind::Unavailable},
    {hresult_from_win32(ERROR_CLOUD_FILE_METADATA_CORRUPT), "Метаданные облачного файла повреждены и нечитаемы.",
     FailureKind::Io},
    {hresult_from_win32(ERROR_CLOUD_FILE_METADATA_TOO_LARGE), "Метаданные облачного файла слишком велики.",
     FailureKind::InvalidArgument},
    {hresult_from_win32(ERROR_NOT_A_CLOUD_FILE), "Файл не является облачным.", FailureKind::NotFound},
    {hresult_from_win32(ERROR_CLOUD_FILE_NOT_IN_SYNC), "Файл не синхронизирован с облаком.", FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_ALREADY_CONNECTED), "Поставщик облачных файлов уже подключён.",
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_NOT_SUPPORTED), "Операция не поддерживается поставщиком облачных файлов.",
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_INVALID_REQUEST), "Недопустимая операция с облачным файлом.",
     FailureKind::InvalidArgument},
    {hresult_from_win32(ERROR_CLOUD_FILE_UNSUCCESSFUL), "Операция с облачным файлом не выполнена.",
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT), "Операция применима только к файлам в корне синхронизации.",
     FailureKind::NotFound},
    {hresult_from_win32(ERROR_CLOUD_FILE_IN_USE), "Операция не может быть выполнена: облачный файл используется.",
     FailureKind::Io},
    {hresult_from_win32(ERROR_CLOUD_FILE_PINNED), "Операция не может быть выполнена: облачный файл закреплён.",
     FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED), "Операция с облачным файлом прервана.",
     FailureKind::Cancelled},
    {hresult_from_win32(ERROR_CLOUD_FILE_ACCESS_DENIED), "Доступ к облачному файлу запрещён.", FailureKind::Refused},
    {hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_TIMEOUT), "Поставщик облачных файлов не ответил вовремя.",
     FailureKind::Network},
    {hresult_from_win32(ERROR_NOT_FOUND), "Элемент не найден.", FailureKind::NotFound},
    {hresult_from_win32(ERROR_DISK_FULL), "Недостаточно места на диске.", FailureKind::Io},
    {hresult_from_win32(ERROR_IO_DEVICE), "Запрос не был выполнен из-за ошибки ввода/вывода на устройстве.",
     FailureKind::Io},
};

const KnownCode* find_code(HRESULT hr) {
  for (const auto& known : kKnownCodes)
    if (known.hr == hr) return &known;
  return nullptr;
}

std::string code_text(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  return buffer;
}

}  // namespace

std::string system_error_text(HRESULT hr) {
  const KnownCode* known = find_code(hr);
  if (!known) return code_text(hr);
  return tr(known->text) + " (" + code_text(hr) + ")";
}

Failure cf_failure(HRESULT hr) {
  const KnownCode* known = find_code(hr);
  return Failure{system_error_text(hr), known ? known->kind : FailureKind::Other,
                 static_cast<long>(static_cast<std::uint32_t>(hr))};
}

std::uint32_t win32_from_errno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL:
    case ENAMETOOLONG: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    // Anything else is a failure of the device or the system below the file, never a refusal:
    // calling it "access denied" would send the user looking at permissions.
    default: return ERROR_IO_DEVICE;
  }
}

}  // namespace vt::platform
