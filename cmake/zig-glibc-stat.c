/* Zig 0.11's own lstat and fstat for glibc before 2.33, which exports neither, return -1
 * without setting errno: a missing file then looks like any other failure. These call the
 * kernel through syscall(), which sets errno; glibc's struct stat is the kernel's on
 * x86-64 and arm64. Linked into the programs that tools/release builds with Zig. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int lstat(const char *path, struct stat *info) {
  return (int)syscall(SYS_newfstatat, AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}
int stat(const char *path, struct stat *info) { return (int)syscall(SYS_newfstatat, AT_FDCWD, path, info, 0); }
int fstat(int fd, struct stat *info) { return (int)syscall(SYS_fstat, fd, info); }
