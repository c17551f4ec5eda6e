#include "support/unreadable.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>

namespace pelora::test {

struct FileRightsEnforced::Saved {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    bool valid = false;
};

FileRightsEnforced::FileRightsEnforced() : saved_(new Saved) {
    if (::syscall(SYS_capget, &saved_->header, saved_->data) != 0) {
        return;
    }
    saved_->valid = true;
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_->data), std::end(saved_->data), lowered);
    constexpr unsigned kBitsPerWord = 32;
    for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        lowered[capability / kBitsPerWord].effective &= ~(1u << (capability % kBitsPerWord));
    }
    ::syscall(SYS_capset, &saved_->header, lowered);
}

FileRightsEnforced::~FileRightsEnforced() {
    if (saved_->valid) {
        ::syscall(SYS_capset, &saved_->header, saved_->data);
    }
    delete saved_;
}

bool makeUnreadable(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::chmod(name.constData(), 0) != 0) {
        return false;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return true;
}

void makeReadable(const QString& path) {
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
}

}  // namespace pelora::test
