#pragma once

#include <QString>

#include <sys/types.h>

namespace folivo {

namespace FileSystemFailure {

// A disk that fills up under one folder. While it lives, this process's
// writes into files below `folder` go through until `bytesLeft` bytes have
// been written there, and every write after that fails with ENOSPC, as the
// system's write() does on a full disk (whatever the rights of the user:
// root is refused too). Files elsewhere are written as usual.
//
// The writes are refused at the system call (write, pwrite, writev), so the
// code under test runs as it would on the real disk. Link the test program
// with folivo_fulldisk. One at a time.
class FullDisk
{
public:
    explicit FullDisk(const QString &folder, qint64 bytesLeft = 0);
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    // How many writes were refused so far.
    int refusedWrites() const;
};

} // namespace FileSystemFailure

} // namespace folivo
