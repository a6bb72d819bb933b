/*
 * Keeps a secret token in a file, compares guesses with it, and opens files of one folder by
 * checked names. loadOrMakeToken tries to read the file first and creates it only when it is
 * absent, so a token lives on across starts. openServedFile passes a name through isServedName
 * before it builds a path, then checks the opened descriptor rather than the path.
 */
#include "web/webaccess.h"

#include "core/errortext.h"
#include "core/filemode.h"
#include "core/writeall.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <regex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kTokenBytes = 24;

QString makeToken()
{
    // 24 bytes are six 32-bit words, so fillRange covers the whole array, and eight groups of
    // three, so Base64 gives 32 characters with no padding. A new size must stay a multiple of 4.
    QByteArray bytes(kTokenBytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), kTokenBytes / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

QString loadOrMakeToken(const QString& path, QString* failure)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QString token = QString::fromUtf8(file.readLine(256)).trimmed();
            if (token.size() < 16) {
                if (failure)
                    *failure = QString("The token file \"%1\" holds no token of at least 16 characters").arg(path);
                return {};
            }
            return token;
        }
        if (file.exists()) {
            if (failure)
                *failure = QString("The token file \"%1\" cannot be read: %2").arg(path, file.errorString());
            return {};
        }
        const int fd = createNewFile(name.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;  // another start made it a moment ago: read that one
            if (failure)
                *failure = QString("The token file \"%1\" cannot be made: %2").arg(path, errorText(errno));
            return {};
        }
        // The token is a password: the user's alone, whatever the umask allows others.
        const QString token = makeToken();
        const QByteArray line = token.toLatin1() + '\n';
        // The mode is set before the first byte goes in, and && stops at the first failure, so the
        // token counts as written only after fsync succeeds.
        const bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAllBytes(fd, line.constData(), size_t(line.size()))
            && fsync(fd) == 0;
        // close and unlink may change errno, so the reason is kept before them.
        const int error = errno;
        ::close(fd);
        if (!written) {
            ::unlink(name.constData());
            if (failure)
                *failure = QString("The token file \"%1\" cannot be written: %2").arg(path, errorText(error));
            return {};
        }
        return token;
    }
    if (failure)
        *failure = QString("The token file \"%1\" cannot be read").arg(path);
    return {};
}

bool sameSecret(std::string_view given, std::string_view secret)
{
    // A length difference is noted here because the loop alone would miss it: "abcabc" against
    // "abc" wraps round and finds no differing byte. The loop goes over all of given with no early
    // exit.
    unsigned char differ = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ secret[secret.empty() ? 0 : i % secret.size()]);
    // An empty secret matches nothing, not even an empty guess.
    return secret.size() > 0 && differ == 0;
}

bool isServedName(std::string_view name)
{
    // Compiled once, at the first call that gets here. The whole name has to fit: run-12-zones.csv
    // passes, run-12-zones.png does not, and alarm-.mkv fails because the character after the dash
    // may not be a dot.
    static const std::regex pattern(
        R"((snap[0-9]+\.bmp)|((alarm|watch)-[A-Za-z0-9_+:-][A-Za-z0-9_.+:-]*\.mkv)|(run-[0-9]+(-zones)?\.csv)|)"
        R"((run-[0-9]+(-heat)?\.png)|(events\.csv)|(runs\.csv))");
    if (name.empty() || name.size() > 255)
        return false;
    return std::regex_match(name.begin(), name.end(), pattern);
}

int openServedFile(const QString& folder, std::string_view name, struct stat* stat)
{
    if (!isServedName(name))
        return -1;
    const QByteArray path = QFile::encodeName(folder) + '/' + QByteArray(name.data(), qsizetype(name.size()));
    // O_NOFOLLOW: a link, even one pointing inside, is never followed; O_NONBLOCK: a FIFO of that
    // name cannot hold the server up before fstat tells it apart.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // fstat asks about the descriptor, so the answer holds for the very file handed out. On
    // success the caller owns fd and must close it.
    if (fstat(fd, stat) != 0 || !S_ISREG(stat->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
