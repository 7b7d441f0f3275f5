// What the programs tv and tvinstall use of the platform beside the DOS
// services of platform/pc.h: the host's names for DOS paths, Tarvik's folder
// as it was opened and checked, a host file written whole by the one writer,
// the error output the DOS services hold, and two small host calls. The
// system never includes this header; front ends and tests get it with
// platform/machine.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/pc.h"

// ---------------------------------------------------------------------------
// Paths and Tarvik's folder (platform/dos.cpp)
// ---------------------------------------------------------------------------

// The host path of a DOS path (see DosOpen), and the root folder of a drive
// letter ("" when the drive has none). Shared by tarvik, tv and tvinstall.
std::string HostPath(const char *dos_path);
std::string DriveRoot(char drive);
// Tarvik's folder, c:\tarvik, open and checked (it belongs to the user, and
// no one else may write to it): every file operation on c:\tarvik\... goes
// through this descriptor. A symbolic link in the folder's place is followed
// only when no one but the user or root can change it. Opened once (or
// taken from the launcher, TARVIK_FOLDER_FD) and checked at every use; opened
// again by its name with fresh, or when it was removed. Answers the
// descriptor (the process's own: not to be closed), or -1 with errno: ENOENT
// or ENOTDIR when there is no folder there, EACCES with *problem saying why
// and the fix when it is refused.
int TarvikFolderDescriptor(bool fresh, std::string *problem);
// The folder of a DOS path, open for the *at calls (O_PATH), with the path's
// name in it in *name: c:\tarvik\... through TarvikFolderDescriptor, any
// other path through its folder's name. Answers the descriptor, for the
// caller to close, or -1 with errno (and *problem for a refused folder).
int HostPlace(const char *dos_path, std::string *name, std::string *problem);

// Opens name in folder (an open folder, the caller's, which it keeps) for
// writing whole, as DosOpen opens a file for writing in "wb": the same
// temporary beside it, the old file's mode and group kept, a new file its
// owner's alone, and what stands in the way (a read-only file, a folder in
// its place) refused with errno set. A symbolic link in name's place is not
// followed: the caller has found the file it writes. path names the file in
// messages. DosWrite, then DosClose puts it in place; nullptr with errno
// when it cannot be opened.
DosFile *HostOpenToWrite(int folder, const std::string &name,
                         const std::string &path);

// ---------------------------------------------------------------------------
// The held error output (platform/dos.cpp)
// ---------------------------------------------------------------------------

// Writes what the DOS services said on the error output (see DosErrorOutput)
// to the host's error output now, and forgets it: for a program that has no
// screen to give back first.
void WriteHeldErrorOutput();

// ---------------------------------------------------------------------------
// Host calls (platform/host.cpp)
// ---------------------------------------------------------------------------

// Writes all count bytes of data to fd, again after a signal cut a write
// short. Answers false when fd takes no more (errno then says why, or is 0
// when a write took nothing).
bool WriteAll(int fd, const void *data, size_t count);
inline bool WriteAll(int fd, const std::string &text) {
    return WriteAll(fd, text.data(), text.size());
}
// Milliseconds of the monotonic clock. Safe in a signal handler.
int64_t MonotonicMs();
