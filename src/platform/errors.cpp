/*
 * Turns an errno value into a fixed message for the common file, disk and connection errors. The
 * EDQUOT case is compiled only where the platform defines that code. Any other value falls back to
 * std::strerror, whose text comes from the C library, not from this table.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace t32::platform {

std::string ErrorText(int err) {
  switch (err) {
    case ENOENT: return "файл или папка не найдены";
    case EACCES:
    case EPERM: return "нет доступа";
    case ENOSPC: return "нет места на диске";
    case EROFS: return "диск только для чтения";
    case EISDIR: return "это папка, а не файл";
    case ENOTDIR: return "неверный путь";
    case EFBIG: return "файл слишком большой";
#ifdef EDQUOT
    case EDQUOT: return "превышена квота диска";
#endif
    case EIO: return "ошибка ввода-вывода";
    case EBUSY: return "занято другой программой";
    case EADDRINUSE: return "адрес уже занят";
    case EADDRNOTAVAIL: return "адрес не принадлежит этому компьютеру";
    case ECONNREFUSED: return "соединение отвергнуто";
    case ETIMEDOUT: return "время ожидания истекло";
    default: return std::strerror(err);
  }
}

}  // namespace t32::platform
