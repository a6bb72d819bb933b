/*
 * Turns an errno value into text through strerror, decoded as UTF-8.
 */
#include "core/errortext.h"

#include <cstring>

QString errorText(int error)
{
    return QString::fromUtf8(std::strerror(error));
}
