// A kill point for the tests of interrupted state writes, preloaded (LD_PRELOAD) into a child:
// the process ends itself with SIGKILL just before its Nth write, fsync, rename or link of a
// file whose absolute path begins with a prefix (a directory with its slash, or a file name
// that also covers its companions such as "telemetry.sqlite3-wal").
//
//   QUORVANE_KILL_DIR   the watched prefix
//   QUORVANE_KILL_SKIP  optionally, a prefix within it whose files are not watched
//   QUORVANE_KILL_PLAN  a file outside it that holds N
//
// The plan is taken (read and removed) by the first call under the directory that finds it, so a
// test arms a running process by writing the plan, and the process that starts after a kill runs
// without one. Before it ends itself the process writes its pid to the plan's name with ".killed"
// appended, so that the test can tell a kill from a completed operation and wait for the killed
// process to be gone.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && value[0] != '\0' ? value : NULL;
}

static bool under(const char* path) {
    const char* dir = env("QUORVANE_KILL_DIR");
    if (dir == NULL || path == NULL) return false;
    if (strncmp(path, dir, strlen(dir)) != 0) return false;
    const char* skip = env("QUORVANE_KILL_SKIP");
    return skip == NULL || strncmp(path, skip, strlen(skip)) != 0;
}

static bool link_target(const char* link, char* out) {
    const ssize_t n = readlink(link, out, PATH_MAX - 1);
    if (n <= 0) return false;
    out[n] = '\0';
    return true;
}

static bool fd_under(int fd) {
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return link_target(link, path) && under(path);
}

// A name as the call would resolve it: absolute, or relative to `dirfd` (AT_FDCWD: the working
// directory).
static bool name_under(int dirfd, const char* name) {
    if (name == NULL) return false;
    if (name[0] == '/') return under(name);
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (getcwd(base, sizeof base) == NULL) return false;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        if (!link_target(link, base)) return false;
    }
    const size_t base_length = strlen(base);
    const size_t name_length = strlen(name);
    char path[2 * PATH_MAX];
    if (base_length + 1 + name_length >= sizeof path) return false;
    memcpy(path, base, base_length);
    path[base_length] = '/';
    memcpy(path + base_length + 1, name, name_length + 1);
    return under(path);
}

static atomic_long g_limit;  // 0: no plan taken yet
static atomic_long g_count;

static long take_plan(void) {
    const char* plan = env("QUORVANE_KILL_PLAN");
    if (plan == NULL) return 0;
    const int fd = open(plan, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {0};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    unlink(plan);
    const long limit = n > 0 ? strtol(text, NULL, 10) : 0;
    return limit > 0 ? limit : LONG_MAX;
}

// Called before each watched call that touches the directory.
static void count_one(void) {
    long limit = atomic_load(&g_limit);
    if (limit == 0) {
        long taken = take_plan();
        if (taken == 0) return;
        long expected = 0;
        if (!atomic_compare_exchange_strong(&g_limit, &expected, taken)) taken = expected;
        limit = taken;
    }
    if (atomic_fetch_add(&g_count, 1) + 1 != limit) return;
    char marker[PATH_MAX];
    snprintf(marker, sizeof marker, "%s.killed", env("QUORVANE_KILL_PLAN"));
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char pid[32];
        const int length = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
        // Straight to the kernel: the marker is not watched, and this is no write to count.
        if (length > 0) (void)syscall(SYS_write, fd, pid, (size_t)length);
        close(fd);
    }
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

// The next definition of the function being defined: the C library's, or a sanitizer's in front
// of it.
#define REAL(fn)                        \
    static __typeof__(&fn) real = NULL; \
    if (real == NULL) real = (__typeof__(&fn))dlsym(RTLD_NEXT, #fn)

ssize_t write(int fd, const void* data, size_t size) {
    REAL(write);
    if (fd_under(fd)) count_one();
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    REAL(pwrite);
    if (fd_under(fd)) count_one();
    return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    REAL(pwrite64);
    if (fd_under(fd)) count_one();
    return real(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    REAL(writev);
    if (fd_under(fd)) count_one();
    return real(fd, parts, count);
}

int fsync(int fd) {
    REAL(fsync);
    if (fd_under(fd)) count_one();
    return real(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (fd_under(fd)) count_one();
    return real(fd);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    if (name_under(AT_FDCWD, from) || name_under(AT_FDCWD, to)) count_one();
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    REAL(renameat);
    if (name_under(from_dir, from) || name_under(to_dir, to)) count_one();
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    REAL(renameat2);
    if (name_under(from_dir, from) || name_under(to_dir, to)) count_one();
    return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    if (name_under(AT_FDCWD, from) || name_under(AT_FDCWD, to)) count_one();
    return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    REAL(linkat);
    if (name_under(from_dir, from) || name_under(to_dir, to)) count_one();
    return real(from_dir, from, to_dir, to, flags);
}
