/* A fake Linux i2c-dev adapter for benchmarks, loaded with LD_PRELOAD into any program that
 * talks to /dev/i2c-N: ours, i2c-tools, Python's smbus2. It answers open of /dev/i2c-N (and
 * /dev/i2c/N) and the i2c-dev calls on it (I2C_FUNCS, I2C_SLAVE, I2C_SLAVE_FORCE, I2C_RDWR,
 * I2C_SMBUS, read, write) the way the kernel does for an adapter with plain I2C and SMBus
 * emulation, with register-file slaves (256 bytes, a pointer that the first byte written sets
 * and every byte moves on) whose byte n holds n. Nothing reaches a real bus.
 *
 *   PCMD_FAKE_I2C_BUS     the adapter's number (default 7)
 *   PCMD_FAKE_I2C_SLAVES  the 7-bit addresses that answer, hex, comma-separated (default 50)
 *   PCMD_FAKE_I2C_SYSFS   a folder that stands in for /sys/class/i2c-dev, holding
 *                         i2c-N/name, for the programs that list adapters; unset: untouched
 *
 * Written in C so that the programs that load it (i2c-tools among them) pay no C++ run-time
 * for it: both sides of a comparison carry the same small cost. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Exported C library functions look up their next definition, make sure the setup has run, then
   either answer from in-memory tables or pass the call on. An open of the adapter's path records a
   descriptor in open_, and later ioctl, read, write and close calls find it there by number. An
   ioctl selects the slave address kept with that descriptor, or carries a whole transfer itself.
   Transfers end in SlaveRead and SlaveWrite or in direct register stores, which share one pointer
   per slave, so descriptors that address the same slave see each other's changes. Calls on other
   descriptors go through untouched. */
enum { kMaxSlaves = 16, kMaxOpen = 64, kRegisters = 256, kMaxRdwrMsgs = 42, kMaxLength = 8192 };

/* The pointer is an unsigned char and there are exactly 256 registers, so an increment past 0xFF
   wraps to 0 and an index taken from it cannot leave the array. Changing kRegisters or the
   pointer's type breaks that. */
struct Slave {
    unsigned address;
    unsigned char pointer;
    unsigned char registers[kRegisters];
};

/* One opened descriptor and the address chosen on it. The address stays 0 from the open until
   I2C_SLAVE or I2C_SLAVE_FORCE sets it; I2C_RDWR does not use it, since each of its messages names
   its own. */
struct Device {
    int fd; /* -1: free */
    unsigned address;
};

static struct Slave slaves[kMaxSlaves];
static int slaveCount;
static struct Device open_[kMaxOpen];
static int busNumber = 7;
static char devPath[32];
static char devDirPath[32];
/* NULL means that no path is redirected; Setup turns an empty setting into NULL too. */
static const char* sysfs;
static const char kClassDir[] = "/sys/class/i2c-dev";

static pthread_once_t once = PTHREAD_ONCE_INIT;

/* Runs once, through Ready. It must not call a function wrapped below, because that would enter
   the same pthread_once again while it is still in progress. */
static void Setup(void) {
    const char* bus = getenv("PCMD_FAKE_I2C_BUS");
    if (bus != NULL && *bus != '\0') {
        busNumber = atoi(bus);
    }
    snprintf(devPath, sizeof devPath, "/dev/i2c-%d", busNumber);
    snprintf(devDirPath, sizeof devDirPath, "/dev/i2c/%d", busNumber);
    const char* list = getenv("PCMD_FAKE_I2C_SLAVES");
    if (list == NULL || *list == '\0') {
        list = "50";
    }
    /* Reads hex numbers until the text or the slave table runs out. "50,51" gives 0x50, steps over
       the comma, then gives 0x51. Text that is no number ends the list and keeps what was read
       before it. */
    for (const char* p = list; *p != '\0' && slaveCount < kMaxSlaves;) {
        char* end = NULL;
        const unsigned long address = strtoul(p, &end, 16);
        if (end == p) {
            break;
        }
        /* A number above the 7-bit range is skipped without using up a slot, so "80,50" leaves one
           slave, at 0x50. */
        if (address <= 0x7F) {
            struct Slave* s = &slaves[slaveCount++];
            s->address = (unsigned)address;
            s->pointer = 0;
            for (int i = 0; i < kRegisters; ++i) {
                s->registers[i] = (unsigned char)i;
            }
        }
        p = *end == ',' ? end + 1 : end;
    }
    /* Static storage starts at zero, and 0 is a valid descriptor. Without this loop standard input
       would be taken for the adapter. */
    for (int i = 0; i < kMaxOpen; ++i) {
        open_[i].fd = -1;
    }
    sysfs = getenv("PCMD_FAKE_I2C_SYSFS");
    if (sysfs != NULL && *sysfs == '\0') {
        sysfs = NULL;
    }
}

/* Runs before the first call is answered, whichever comes first. */
static void Ready(void) {
    pthread_once(&once, Setup);
}

/* RTLD_NEXT searches the libraries loaded after this one, so a wrapper gets the function it hides
   and does not call itself. */
static void* Real(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

/* The next definition of a function, looked up once. */
#define REAL(type, name)                     \
    static type real_##name;                 \
    if (real_##name == NULL) {               \
        *(void**)&real_##name = Real(#name); \
    }

/* NULL stands for an address nobody acknowledges, and the callers turn it into ENXIO. If an
   address was listed twice, the first entry answers. */
static struct Slave* SlaveAt(unsigned address) {
    for (int i = 0; i < slaveCount; ++i) {
        if (slaves[i].address == address) {
            return &slaves[i];
        }
    }
    return NULL;
}

static struct Device* DeviceOf(int fd) {
    /* Free slots hold -1, so a call such as close(-1) would otherwise match one of them. */
    if (fd < 0) {
        return NULL;
    }
    for (int i = 0; i < kMaxOpen; ++i) {
        if (open_[i].fd == fd) {
            return &open_[i];
        }
    }
    return NULL;
}

static int IsDevice(const char* path) {
    return path != NULL && (strcmp(path, devPath) == 0 || strcmp(path, devDirPath) == 0);
}

/* A path below /sys/class/i2c-dev, moved into the stand-in folder; the path itself otherwise. */
static const char* Moved(const char* path, char* buffer, size_t size) {
    /* With the folder "/tmp/s", "/sys/class/i2c-dev/i2c-7/name" becomes "/tmp/s/i2c-7/name". The
       character after the prefix must be a slash or the end, so that "/sys/class/i2c-device" is
       left alone. The result may point into the caller's buffer, which has to outlive its use. */
    const size_t n = sizeof kClassDir - 1;
    if (sysfs == NULL || path == NULL || strncmp(path, kClassDir, n) != 0 ||
        (path[n] != '\0' && path[n] != '/')) {
        return path;
    }
    snprintf(buffer, size, "%s%s", sysfs, path + n);
    return buffer;
}

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

/* A descriptor of /dev/null stands for the adapter, so close, fstat and dup behave. */
static int OpenDevice(int flags) {
    REAL(OpenFn, open);
    int slot = -1;
    /* The slot is found before anything is opened, so a full table fails with EMFILE and leaves no
       descriptor behind. */
    for (int i = 0; i < kMaxOpen && slot < 0; ++i) {
        slot = open_[i].fd < 0 ? i : -1;
    }
    if (slot < 0) {
        errno = EMFILE;
        return -1;
    }
    /* Of the caller's flags only O_CLOEXEC is kept. If this open fails, the slot stays free and
       the caller gets -1 with the errno of the real call. */
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd >= 0) {
        open_[slot].fd = fd;
        open_[slot].address = 0;
    }
    return fd;
}

/* Bytes written to a slave: the first sets its pointer, the rest land from there on. */
static void SlaveWrite(struct Slave* s, const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i == 0) {
            s->pointer = bytes[0];
        } else {
            /* Writing FF 11 22 sets the pointer to 0xFF, stores 0x11 there, wraps, stores 0x22 in
               register 0 and leaves the pointer at 1. */
            s->registers[s->pointer++] = bytes[i];
        }
    }
}

/* Reads on from wherever the last transfer left the pointer. After a write of the single byte 10
   to a fresh slave, a read of two bytes gives 0x10 and 0x11 and leaves the pointer at 0x12. */
static void SlaveRead(struct Slave* s, unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = s->registers[s->pointer++];
    }
}

static int Rdwr(const struct i2c_rdwr_ioctl_data* data) {
    if (data == NULL || data->nmsgs > kMaxRdwrMsgs) {
        errno = EINVAL;
        return -1;
    }
    /* All messages are checked before the first one runs, so a bad length or buffer changes no
       register. */
    for (unsigned i = 0; i < data->nmsgs; ++i) {
        if (data->msgs[i].len > kMaxLength ||
            (data->msgs[i].buf == NULL && data->msgs[i].len > 0)) {
            errno = EINVAL;
            return -1;
        }
    }
    /* Messages run in order, which lets a one-byte write set the pointer for the read that follows
       it. If a later address does not answer, the earlier messages have already taken effect. */
    for (unsigned i = 0; i < data->nmsgs; ++i) {
        const struct i2c_msg* m = &data->msgs[i];
        struct Slave* s = SlaveAt(m->addr);
        if (s == NULL) {
            /* No acknowledge of the address: the transfer ends there. */
            errno = ENXIO;
            return -1;
        }
        if (m->flags & I2C_M_RD) {
            SlaveRead(s, m->buf, m->len);
        } else {
            SlaveWrite(s, m->buf, m->len);
        }
    }
    return (int)data->nmsgs;
}

static int Smbus(const struct Device* d, const struct i2c_smbus_ioctl_data* call) {
    /* A quick command carries no data, so it is the one size allowed to come with a null data
       pointer. */
    if (call == NULL ||
        (call->read_write != I2C_SMBUS_READ && call->read_write != I2C_SMBUS_WRITE) ||
        (call->size != I2C_SMBUS_QUICK && call->data == NULL)) {
        errno = EINVAL;
        return -1;
    }
    struct Slave* s = SlaveAt(d->address);
    if (s == NULL) {
        errno = ENXIO;
        return -1;
    }
    const int reading = call->read_write == I2C_SMBUS_READ;
    union i2c_smbus_data* data = call->data;
    const unsigned char command = call->command;
    switch (call->size) {
        case I2C_SMBUS_QUICK:
            return 0;
        /* A byte read has no register number and continues at the current pointer. A byte write
           carries its value in the command field, and as the first byte of a transfer it sets the
           pointer and stores nothing. */
        case I2C_SMBUS_BYTE:
            if (reading) {
                SlaveRead(s, &data->byte, 1);
            } else {
                SlaveWrite(s, &command, 1);
            }
            return 0;
        case I2C_SMBUS_BYTE_DATA:
            s->pointer = command;
            if (reading) {
                SlaveRead(s, &data->byte, 1);
            } else {
                s->registers[s->pointer++] = data->byte;
            }
            return 0;
        /* The low byte comes first: a word read at command 0x10 of a fresh slave takes 0x10 and
           0x11 and returns 0x1110. */
        case I2C_SMBUS_WORD_DATA: {
            unsigned char word[2] = {(unsigned char)(data->word & 0xFF),
                                     (unsigned char)(data->word >> 8)};
            s->pointer = command;
            if (reading) {
                SlaveRead(s, word, 2);
                data->word = (unsigned short)(word[0] | (word[1] << 8));
            } else {
                s->registers[s->pointer++] = word[0];
                s->registers[s->pointer++] = word[1];
            }
            return 0;
        }
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_DATA: {
            /* block[0] holds the count and the data starts at block[1]. The caller sets the count
               for an I2C block read as well, so it is checked in both directions before it bounds
               the copy. */
            const unsigned length = data->block[0];
            if (length < 1 || length > I2C_SMBUS_BLOCK_MAX) {
                errno = EINVAL;
                return -1;
            }
            if (reading && call->size == I2C_SMBUS_BLOCK_DATA) {
                /* A register file sends no count byte: an SMBus block read is not emulated. */
                errno = EOPNOTSUPP;
                return -1;
            }
            s->pointer = command;
            if (reading) {
                SlaveRead(s, data->block + 1, length);
            } else {
                for (unsigned i = 0; i < length; ++i) {
                    s->registers[s->pointer++] = data->block[1 + i];
                }
            }
            return 0;
        }
        default:
            errno = EOPNOTSUPP;
            return -1;
    }
}

static int DeviceIoctl(struct Device* d, unsigned long request, void* argument) {
    switch (request) {
        case I2C_FUNCS:
            if (argument == NULL) {
                errno = EFAULT;
                return -1;
            }
            *(unsigned long*)argument = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
            return 0;
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            /* The address travels in the argument's value, not in memory it points to. Choosing an
               address without a slave succeeds here; the transfers that use it fail with ENXIO. */
            const unsigned long address = (unsigned long)argument;
            if (address > 0x7F) {
                errno = EINVAL;
                return -1;
            }
            d->address = (unsigned)address;
            return 0;
        }
        case I2C_TENBIT:
            /* Only zero, which turns ten-bit addressing off, is accepted, as slaves have 7-bit
               addresses here. */
            if (argument != NULL) {
                errno = EINVAL;
                return -1;
            }
            return 0;
        /* Accepted so that callers which set them carry on; the values have no effect on the
           transfers. */
        case I2C_RETRIES:
        case I2C_TIMEOUT:
        case I2C_PEC:
            return 0;
        case I2C_RDWR:
            return Rdwr((const struct i2c_rdwr_ioctl_data*)argument);
        case I2C_SMBUS:
            return Smbus(d, (const struct i2c_smbus_ioctl_data*)argument);
        default:
            errno = ENOTTY;
            return -1;
    }
}

/* Shared by the open variants. The caller passes its own real function, so that open64 still ends
   in open64 when the path is not the adapter's. */
static int OpenAny(OpenFn real, const char* path, int flags, mode_t mode) {
    Ready();
    if (IsDevice(path)) {
        return OpenDevice(flags);
    }
    char moved[4096];
    return real(Moved(path, moved, sizeof moved), flags, mode);
}

static int OpenAtAny(OpenAtFn real, int dir, const char* path, int flags, mode_t mode) {
    Ready();
    /* The directory can be ignored for the adapter, because both device paths are absolute. */
    if (IsDevice(path)) {
        return OpenDevice(flags);
    }
    char moved[4096];
    return real(dir, Moved(path, moved, sizeof moved), flags, mode);
}

static mode_t ModeOf(int flags, va_list args) {
    /* The caller passes a mode only with these flags, and reading an absent argument is undefined.
       O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so the whole value has to
       be compared. */
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int)
                                                                      : 0;
}

int open(const char* path, int flags, ...) {
    REAL(OpenFn, open);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAny(real_open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    REAL(OpenFn, open64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAny(real_open64, path, flags, mode);
}

/* Programs built with glibc's fortified headers can reach open through this name. It takes no
   mode, so 0 is passed on. */
int __open_2(const char* path, int flags) {
    REAL(OpenFn, open);
    return OpenAny(real_open, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    REAL(OpenFn, open64);
    return OpenAny(real_open64, path, flags, 0);
}

int openat(int dir, const char* path, int flags, ...) {
    REAL(OpenAtFn, openat);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAtAny(real_openat, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    REAL(OpenAtFn, openat64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAtAny(real_openat64, dir, path, flags, mode);
}

int __openat_2(int dir, const char* path, int flags) {
    REAL(OpenAtFn, openat);
    return OpenAtAny(real_openat, dir, path, flags, 0);
}

int __openat64_2(int dir, const char* path, int flags) {
    REAL(OpenAtFn, openat64);
    return OpenAtAny(real_openat64, dir, path, flags, 0);
}

typedef FILE* (*FopenFn)(const char*, const char*);

/* This wrapper, like opendir, stat and access below, only redirects paths under the class folder
   and leaves the rest to the real function. */
FILE* fopen(const char* path, const char* how) {
    REAL(FopenFn, fopen);
    Ready();
    char moved[4096];
    return real_fopen(Moved(path, moved, sizeof moved), how);
}

FILE* fopen64(const char* path, const char* how) {
    REAL(FopenFn, fopen64);
    Ready();
    char moved[4096];
    return real_fopen64(Moved(path, moved, sizeof moved), how);
}

typedef DIR* (*OpendirFn)(const char*);

DIR* opendir(const char* path) {
    REAL(OpendirFn, opendir);
    Ready();
    char moved[4096];
    return real_opendir(Moved(path, moved, sizeof moved));
}

typedef int (*StatFn)(const char*, struct stat*);

int stat(const char* path, struct stat* info) {
    REAL(StatFn, stat);
    Ready();
    char moved[4096];
    return real_stat(Moved(path, moved, sizeof moved), info);
}

typedef int (*AccessFn)(const char*, int);

int access(const char* path, int how) {
    REAL(AccessFn, access);
    Ready();
    char moved[4096];
    return real_access(Moved(path, moved, sizeof moved), how);
}

typedef int (*IoctlFn)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...) {
    REAL(IoctlFn, ioctl);
    Ready();
    va_list args;
    va_start(args, request);
    /* The argument is fetched as a pointer whatever the request, then handed on unchanged or
       interpreted by DeviceIoctl. */
    void* argument = va_arg(args, void*);
    va_end(args);
    struct Device* d = DeviceOf(fd);
    return d != NULL ? DeviceIoctl(d, request, argument) : real_ioctl(fd, request, argument);
}

typedef ssize_t (*ReadFn)(int, void*, size_t);

ssize_t read(int fd, void* buffer, size_t count) {
    REAL(ReadFn, read);
    Ready();
    struct Device* d = DeviceOf(fd);
    if (d == NULL) {
        return real_read(fd, buffer, count);
    }
    struct Slave* s = SlaveAt(d->address);
    if (s == NULL) {
        errno = ENXIO;
        return -1;
    }
    /* A longer read is shortened to 8192 bytes and reports that count, while write below refuses
       such a length with EINVAL. */
    count = count > kMaxLength ? kMaxLength : count;
    SlaveRead(s, buffer, count);
    return (ssize_t)count;
}

typedef ssize_t (*WriteFn)(int, const void*, size_t);

ssize_t write(int fd, const void* buffer, size_t count) {
    REAL(WriteFn, write);
    Ready();
    struct Device* d = DeviceOf(fd);
    if (d == NULL) {
        return real_write(fd, buffer, count);
    }
    if (count > kMaxLength) {
        errno = EINVAL;
        return -1;
    }
    struct Slave* s = SlaveAt(d->address);
    if (s == NULL) {
        errno = ENXIO;
        return -1;
    }
    /* The first byte is a register number, so a write of n bytes stores n - 1 values, yet the
       return value counts them all. */
    SlaveWrite(s, buffer, count);
    return (ssize_t)count;
}

typedef int (*CloseFn)(int);

int close(int fd) {
    REAL(CloseFn, close);
    Ready();
    struct Device* d = DeviceOf(fd);
    if (d != NULL) {
        /* The slot is freed before the real close. Once the number is released another thread may
           get it for a different file, which must not be taken for the adapter. */
        d->fd = -1;
    }
    return real_close(fd);
}
