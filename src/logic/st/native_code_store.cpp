/*
 * Keeps compiled machine code on disk, one file per key, and gives it back only after checking the
 * file's owner, mode, key, seal and checksum. load() and save() both find the directory with
 * folder(), open it through open_trusted() and get the HMAC key from seal_key(). save() writes
 * header, key, length, SHA-256, seal and payload in the order check() reads them. Failures end in
 * false or in nothing kept, so the routine is compiled instead. _mutex guards the set of logged
 * refusals, the temporary-name counter and the folder totals that bound() keeps.
 */
#include "logic/st/native_code_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/version.h"

namespace fs = std::filesystem;

namespace velquor::logic {

namespace {

// The format therefore sits at offset 8, the key length at 12 and the key itself at 16; check()
// reads from these offsets.
constexpr std::size_t FIXED_HEADER = 8 + 4 + 4;  // magic, format, key length
constexpr std::size_t SEAL = 32;
// These 72 bytes follow the key: the length at 0, the SHA-256 at 8 and the seal at 40, counted
// from the key's end.
constexpr std::size_t PAYLOAD_HEADER = 8 + 32 + SEAL;  // its length, its SHA-256 and the seal
constexpr std::size_t MAX_KEY = 1 << 16;
constexpr const char* SUFFIX = ".code";
constexpr const char* TEMPORARY = ".tmp";
// A temporary file this old was left by a process that ended while writing it.
constexpr std::time_t STALE_TEMPORARY_S = 3600;

// Sole owner of a descriptor: it is closed on scope exit, so early returns and exceptions do not
// leak it. Any negative value means none.
class Fd {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }
    // Gives the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() { return std::exchange(_fd, -1); }
    explicit operator bool() const { return _fd >= 0; }

private:
    int _fd;
};

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> out{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size())
        throw std::runtime_error("SHA-256 failed");
    return out;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t k = 0; k < size; ++k) {
        out += DIGITS[bytes[k] >> 4];
        out += DIGITS[bytes[k] & 15];
    }
    return out;
}

// Hashing gives a fixed-length name without path characters, whatever the key holds: 64 hex digits
// plus the suffix. The key itself is stored in the file and compared there by check().
std::string file_name(const std::string& key) {
    const auto sum = sha256(key);
    return hex(sum.data(), sum.size()) + SUFFIX;
}

// Lowest byte first, independent of the machine's byte order: 0x0102 in 4 bytes is written as 02
// 01 00 00.
void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    // The cast to unsigned char comes first, because a signed char of 0xff would widen to all one
    // bits and spoil the higher bytes. The caller must have checked that at + bytes lies within
    // the input.
    for (int k = 0; k < bytes; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + k])) << (8 * k);
    return v;
}

using SealKey = unsigned char[NATIVE_CODE_KEY_SIZE];

// The seal of a file's header: an HMAC-SHA256 of its first `size` bytes (through the payload's
// SHA-256, so it covers the payload as well).
std::array<unsigned char, SEAL> seal_of(const SealKey& key, std::string_view header) {
    std::array<unsigned char, SEAL> out{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key, static_cast<int>(NATIVE_CODE_KEY_SIZE), reinterpret_cast<const unsigned char*>(header.data()),
              header.size(), out.data(), &size) ||
        size != out.size())
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

// Why the file's bytes are not the code of `key` (nullptr: they are, its payload at `at`).
const char* check(std::string_view b, const std::string& key, const SealKey& seal_key, std::size_t& at) {
    if (b.size() < FIXED_HEADER) return "shorter than its header";
    if (std::memcmp(b.data(), NATIVE_CODE_MAGIC, sizeof NATIVE_CODE_MAGIC) != 0) return "not a machine-code file";
    if (get_le(b, 8, 4) != NATIVE_CODE_FORMAT) return "another format version";
    // Four bytes hold at most 4294967295, so the 64-bit sum on the next line cannot wrap.
    const std::uint64_t key_size = get_le(b, 12, 4);
    if (b.size() < FIXED_HEADER + key_size + PAYLOAD_HEADER) return "shorter than its header";
    if (key_size != key.size() || b.substr(FIXED_HEADER, key_size) != key) return "the code of another routine or engine";
    const std::size_t length_at = FIXED_HEADER + key_size;
    // For a key of 100 bytes, length_at is 116, seal_at is 156 and the payload starts at 188.
    const std::size_t seal_at = length_at + 8 + 32;
    const std::uint64_t length = get_le(b, length_at, 8);
    at = length_at + PAYLOAD_HEADER;
    // The seal first: a file this user's key did not seal is not read any further.
    const auto seal = seal_of(seal_key, b.substr(0, seal_at));
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // tell how much of a seal matched.
    if (CRYPTO_memcmp(seal.data(), b.data() + seal_at, seal.size()) != 0) return "not sealed with this user's key";
    // The size check above guarantees b.size() >= at, so the subtraction cannot wrap; adding `at`
    // to a huge length could.
    if (length > b.size() - at) return "truncated";
    if (length < b.size() - at) return "longer than its payload";
    const auto sum = sha256(b.substr(at));
    if (std::memcmp(sum.data(), b.data() + length_at + 8, sum.size()) != 0) return "checksum mismatch";
    return nullptr;
}

// write() may take only part of the bytes, so the rest is offered again until none is left; an
// interrupted call is simply repeated.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ends_with(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The GNU build ID of the loaded object that holds `address`, in hex; empty without one.
std::string build_id_of(const void* address) {
    // Carries the address in and the ID out, since the C callback gets just one data pointer and
    // its lambda cannot capture.
    struct Search {
        std::uintptr_t address;
        std::string id;
    } search{reinterpret_cast<std::uintptr_t>(address), {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) -> int {
            auto& s = *static_cast<Search*>(data);
            bool holds = false;
            for (int k = 0; k < object->dlpi_phnum && !holds; ++k) {
                const ElfW(Phdr)& h = object->dlpi_phdr[k];
                // Program headers hold addresses relative to the load base, so the base is added
                // before comparing. The end of a segment is exclusive.
                const std::uintptr_t start = object->dlpi_addr + h.p_vaddr;
                holds = h.p_type == PT_LOAD && s.address >= start && s.address < start + h.p_memsz;
            }
            // Zero makes dl_iterate_phdr go on to the next loaded object; a nonzero result ends
            // the search.
            if (!holds) return 0;
            for (int k = 0; k < object->dlpi_phnum; ++k) {
                const ElfW(Phdr)& h = object->dlpi_phdr[k];
                if (h.p_type != PT_NOTE) continue;
                const auto* p = reinterpret_cast<const unsigned char*>(object->dlpi_addr + h.p_vaddr);
                const unsigned char* end = p + h.p_memsz;
                // Rounds up to a multiple of 4, as names and descriptors are padded in the note: 4
                // stays 4, 5 becomes 8.
                const auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
                while (p + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
                    const unsigned char* name = p + sizeof(ElfW(Nhdr));
                    const unsigned char* desc = name + aligned(note->n_namesz);
                    // A note that claims to reach past its segment ends the walk of that segment
                    // before its descriptor is read.
                    if (desc + note->n_descsz > end) break;
                    // The name size is 4 because it counts the terminating zero of "GNU".
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        s.id = hex(desc, note->n_descsz);
                        return 1;
                    }
                    p = desc + aligned(note->n_descsz);
                }
            }
            // The object holding the address was found but has no build ID; the search stops with
            // an empty ID instead of trying unrelated objects.
            return 1;
        },
        &search);
    return search.id;
}

}  // namespace

// An empty result means that one of the builds cannot be identified. A null module is a valid case
// and reads "none", which differs from a module without a build ID.
std::string native_build_identity(const void* engine, const void* module) {
    const std::string program = build_id_of(engine);
    const std::string jit = module ? build_id_of(module) : "none";
    if (program.empty() || jit.empty()) return {};
    return std::string(DEVTOOL_VERSION) + " engine " + program + " module " + jit;
}

NativeCodeStore::NativeCodeStore(fs::path folder, Limits limits) : _folder(std::move(folder)), _limits(limits) {}

NativeCodeStore* NativeCodeStore::process() {
    // Never destroyed: compile threads may still store while a program exits.
    static NativeCodeStore* store = new NativeCodeStore;
    return store;
}

// An empty path stands for "no folder": load() then reports a miss and save() keeps nothing.
fs::path NativeCodeStore::folder() const {
    if (!_folder.empty()) return _folder;
    try {
        return app_data_dir(false) / NATIVE_CODE_FOLDER;
    } catch (const std::exception&) {
        return {};
    }
}

fs::path NativeCodeStore::file_of(const std::string& key) const {
    const fs::path dir = folder();
    return dir.empty() ? dir : dir / file_name(key);
}

void NativeCodeStore::refuse(const fs::path& file, const std::string& why, const char* then) {
    {
        std::lock_guard lock(_mutex);
        // The insert fails for a file and reason already seen, so a repeated refusal is logged
        // once per store. The line break keeps the two parts of the entry apart.
        if (!_logged.insert(file.string() + '\n' + why).second) return;
    }
    get_logger("logic").warning("ST machine code on disk refused ({}: {}): {}", file.string(), why, then);
}

namespace {

constexpr const char* COMPILED = "the routine is compiled again";
constexpr const char* REMOVED = "removed, the routine is compiled again";

// The folder, opened, once it is a real folder of this user that only this user can write; -1
// otherwise (`why` set when it is something else).
int open_folder(const fs::path& dir, bool create, const char*& why) {
    why = nullptr;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) return -1;
        std::error_code ec;
        // The error is ignored here because mkdir below fails anyway when the parent is missing.
        fs::create_directories(dir.parent_path(), ec);
        // EEXIST is accepted, since another thread or process may have created the folder first;
        // the lstat that follows fills `st` for whichever one is there.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        if (::lstat(dir.c_str(), &st) != 0) return -1;
    }
    // Tests whatever `st` holds at the time of the call, so it serves both the lstat result and
    // the later fstat.
    const auto own = [&] {
        if (st.st_uid != ::geteuid()) why = "a folder of another user";
        else if (st.st_mode & (S_IWGRP | S_IWOTH)) why = "group or others can write the folder";
    };
    if (S_ISLNK(st.st_mode)) why = "a link in place of the folder";
    else if (!S_ISDIR(st.st_mode)) why = "not a folder";
    else own();
    if (why) return -1;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // Checked again on what was opened: the name may have been replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) why = "not a folder";
    else own();
    if (why) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Returns a descriptor the caller owns, or -1. load() and save() then reach files relative to that
// descriptor, so replacing the folder's name later does not redirect them.
int NativeCodeStore::open_trusted(const fs::path& dir, bool create) {
    const char* why = nullptr;
    Fd folder_fd(open_folder(dir, create, why));
    if (why) refuse(dir, why, COMPILED);
    if (!folder_fd) return -1;
    // Whoever can write a folder above it can put another folder in its place.
    fs::path root = _folder.empty() ? fs::path() : dir.parent_path();
    if (root.empty()) {
        try {
            root = app_data_dir(false).parent_path();
        } catch (const std::exception&) {
            root = dir.parent_path();
        }
    }
    // The check runs from the folder's parent up to `root`: the parent itself for a folder given
    // to the constructor, otherwise the parent of the application data folder.
    const std::string above = folder_chain_refusal(dir.parent_path(), root);
    if (!above.empty()) {
        refuse(dir, "a folder above it is not this user's alone (" + above + ")", COMPILED);
        return -1;
    }
    // Released only after the last check; on the earlier returns the Fd closes the folder itself.
    return folder_fd.release();
}

// Fills `key` from the key file that lies beside the code folder, creating that file when it is
// missing or refused. On false the contents of `key` must not be used.
bool NativeCodeStore::seal_key(const fs::path& dir, SealKey& key) {
    const fs::path data = dir.parent_path();
    const fs::path path = data / NATIVE_CODE_KEY_FILE;
    const Fd data_fd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data_fd) return false;
    // A key that is not this user's alone is replaced: what it sealed is then compiled again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting when
        // a pipe lies under the name.
        const Fd fd(::openat(data_fd.get(), NATIVE_CODE_KEY_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const char* why = nullptr;
        struct stat st {};
        if (!fd) {
            // ENOENT leaves `why` null: on first use a key is made without a warning.
            if (errno == ELOOP) why = "a link in place of the key";
            else if (errno != ENOENT) why = "the key cannot be read";
        } else if (::fstat(fd.get(), &st) != 0) {
            why = "the key cannot be read";
        } else if (!S_ISREG(st.st_mode)) {
            why = "the key is not a regular file";
        } else if (st.st_uid != ::geteuid()) {
            why = "a key of another user";
        } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            // Stricter than the rule for code files, where only writing is refused: whoever can
            // read the key could compute valid seals.
            why = "group or others can read or write the key";
        } else if (static_cast<std::uint64_t>(st.st_size) != NATIVE_CODE_KEY_SIZE) {
            why = "not a key";
        } else {
            std::size_t got = 0;
            while (got < NATIVE_CODE_KEY_SIZE) {
                const ssize_t n = ::pread(fd.get(), key + got, NATIVE_CODE_KEY_SIZE - got, static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got == NATIVE_CODE_KEY_SIZE) return true;
            why = "not a key";
        }
        if (why) {
            refuse(path, why, "a new key is made, and what the old one sealed is compiled again");
            // The old name has to be gone first, because linkat below does not replace an existing
            // file. ENOENT is fine, as someone else already removed it.
            if (::unlinkat(data_fd.get(), NATIVE_CODE_KEY_FILE, 0) != 0 && errno != ENOENT) return false;
        }
        // Made whole under a name of its own, then linked into place (never over another's).
        SealKey fresh;
        if (RAND_bytes(fresh, static_cast<int>(sizeof fresh)) != 1) return false;
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(_mutex);
            // Process ID and serial together keep temporary names apart between processes and
            // between threads using this store.
            serial = ++_temporaries;
        }
        const std::string temporary = std::string(".") + NATIVE_CODE_KEY_FILE + "." + std::to_string(::getpid()) + "." +
                                      std::to_string(serial) + TEMPORARY;
        const int out = ::openat(data_fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return false;
        bool written = write_all(out, std::string_view(reinterpret_cast<const char*>(fresh), sizeof fresh));
        // close() stands first so that it runs even after a failed write; its own error also
        // counts as a failure.
        written = ::close(out) == 0 && written;
        const bool linked = written && ::linkat(data_fd.get(), temporary.c_str(), data_fd.get(), NATIVE_CODE_KEY_FILE, 0) == 0;
        // Saved at once, because the unlinkat below may overwrite errno. It has meaning only when
        // the write succeeded and linkat was tried.
        const int link_error = errno;
        ::unlinkat(data_fd.get(), temporary.c_str(), 0);
        if (linked) {
            std::memcpy(key, fresh, sizeof fresh);
            return true;
        }
        // Another process made one first: that one is read.
        if (!written || link_error != EEXIST) return false;
    }
    return false;
}

// `object` is assigned only after all checks have passed, so refusals leave the caller's string as
// it was. A missing file is an ordinary miss and is not logged.
bool NativeCodeStore::load(const std::string& key, std::string& object) {
    try {
        const fs::path dir = folder();
        if (dir.empty()) return false;
        const Fd folder_fd(open_trusted(dir, false));
        if (!folder_fd) return false;
        SealKey seal;
        if (!seal_key(dir, seal)) return false;
        const std::string name = file_name(key);
        const fs::path path = dir / name;
        const Fd fd(::openat(folder_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == ELOOP) refuse(path, "a link in place of the file", COMPILED);
            else if (errno != ENOENT) refuse(path, std::strerror(errno), COMPILED);
            return false;
        }
        // The tests below use the opened descriptor rather than the path, so they describe the
        // same file whose bytes are read.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return false;
        if (!S_ISREG(st.st_mode)) {
            refuse(path, S_ISDIR(st.st_mode) ? "a folder in place of the file" : "not a regular file", COMPILED);
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            refuse(path, "a file of another user", COMPILED);
            return false;
        }
        // Logs, deletes and returns false, so a caller can return its result directly. Links,
        // folders and files of another user are refused above without being deleted.
        const auto remove = [&](const char* reason) {
            refuse(path, reason, REMOVED);
            ::unlinkat(folder_fd.get(), name.c_str(), 0);
            return false;
        };
        // Anyone who could write it could have put code of their own in it.
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return remove("group or others can write the file");
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The sum is the largest file save() can write, with payload and key both at their limits.
        // Testing it first keeps an oversized file from forcing a huge allocation.
        if (size > _limits.bytes + FIXED_HEADER + MAX_KEY + PAYLOAD_HEADER) return remove("longer than any code kept");
        std::string bytes(static_cast<std::size_t>(size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            // Reading at an explicit offset lets a short or interrupted read continue where it
            // stopped.
            const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);  // shorter when it shrank meanwhile: the checks refuse it
        std::size_t at = 0;
        // On success `at` is the payload's offset, which the assign below uses to strip the
        // header.
        if (const char* bad = check(bytes, key, seal, at)) return remove(bad);
        // Its time of use, which the folder's bound goes by.
        ::futimens(fd.get(), nullptr);
        object.assign(bytes, at, std::string::npos);
        return true;
    } catch (const std::exception&) {
        // Out of memory: compiled instead.
        return false;
    }
}

// Builds the file under a temporary name and renames it when complete. Every failure just leaves
// the code unsaved, and the caller is not told.
void NativeCodeStore::save(const std::string& key, std::string_view object) {
    try {
        // The key limit matches the size load() accepts, and a payload above the whole folder's
        // byte limit could never be kept.
        if (object.size() > _limits.bytes || key.size() > MAX_KEY) return;
        const fs::path dir = folder();
        if (dir.empty()) return;
        const Fd folder_fd(open_trusted(dir, true));
        if (!folder_fd) return;
        SealKey seal;
        if (!seal_key(dir, seal)) return;
        // Field order and widths must match the offsets in check(); a change to either needs the
        // other changed too, along with the format number.
        std::string header(NATIVE_CODE_MAGIC, sizeof NATIVE_CODE_MAGIC);
        put_le(header, NATIVE_CODE_FORMAT, 4);
        put_le(header, key.size(), 4);
        header += key;
        put_le(header, object.size(), 8);
        const auto sum = sha256(object);
        header.append(reinterpret_cast<const char*>(sum.data()), sum.size());
        // Computed before the seal is appended, so it covers exactly the bytes up to seal_at that
        // check() hashes again.
        const auto sealed = seal_of(seal, header);
        header.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
        const std::string name = file_name(key);
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(_mutex);
            serial = ++_temporaries;
        }
        const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(serial) + TEMPORARY;
        // O_EXCL refuses an existing name, so no other writer's temporary file is overwritten;
        // mode 0600 meets the permission test in load().
        const int fd = ::openat(folder_fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        bool written = write_all(fd, header) && write_all(fd, object);
        written = ::close(fd) == 0 && written;
        // The rename swaps the finished file in as one step: a reader opens either the old file or
        // the complete new one, never a partial one.
        if (!written || ::renameat(folder_fd.get(), temporary.c_str(), folder_fd.get(), name.c_str()) != 0) {
            // A full disk, or a folder in place of the file: no code kept.
            ::unlinkat(folder_fd.get(), temporary.c_str(), 0);
            return;
        }
        bound(folder_fd.get(), name, header.size() + object.size());
    } catch (const std::exception&) {
        // Out of memory: not kept.
    }
}

// Keeps the folder within its limits by deleting the least recently used files. The lock is held
// throughout, so threads saving through this store do not measure and delete at the same time.
void NativeCodeStore::bound(int folder_fd, const std::string& just_saved, std::uint64_t added) {
    std::lock_guard lock(_mutex);
    // Running totals spare a listing of the folder on each save. They are estimates: once they
    // pass a limit, the listing below replaces them with measured values.
    if (_measured) {
        _bytes += added;
        ++_files;
        if (_bytes <= _limits.bytes && _files <= _limits.files) return;
    }
    struct Entry {
        timespec used;
        std::string name;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    // closedir() closes the descriptor it was given, so the listing gets a duplicate and folder_fd
    // stays open for its owner. Both share one read position, which is still at the start because
    // save() has just opened the folder.
    const int listed = ::dup(folder_fd);
    if (listed < 0) return;
    DIR* d = ::fdopendir(listed);
    if (!d) {
        ::close(listed);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        struct stat st {};
        // Links are not followed, and anything but a regular file is neither counted nor deleted.
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (ends_with(name, TEMPORARY)) {
            // A younger temporary file may still be being written by another process, so it is
            // left alone and not counted.
            if (now - st.st_mtime > STALE_TEMPORARY_S) ::unlinkat(folder_fd, name.c_str(), 0);
        } else if (ends_with(name, SUFFIX)) {
            entries.push_back({st.st_mtim, name, static_cast<std::uint64_t>(st.st_size)});
        }
    }
    ::closedir(d);
    _bytes = 0;
    for (const Entry& e : entries) _bytes += e.size;
    _files = entries.size();
    _measured = true;
    if (_bytes <= _limits.bytes && _files <= _limits.files) return;
    // Oldest first. load() renews a file's modification time on each hit, so this order follows
    // last use, not creation; nanoseconds decide within the same second.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    // Cleaning goes down to nine tenths, so the next save does not trigger another listing at
    // once: a limit of 1000 gives 900. Dividing first avoids overflow but rounds down, so 25 gives
    // 18.
    const std::uint64_t bytes_goal = _limits.bytes / 10 * 9;
    const std::size_t files_goal = _limits.files / 10 * 9;
    for (const Entry& e : entries) {
        if (_bytes <= bytes_goal && _files <= files_goal) break;
        if (e.name == just_saved) continue;  // the one most recently used
        // A file that cannot be deleted stays in the totals, and the loop goes on to the next
        // oldest.
        if (::unlinkat(folder_fd, e.name.c_str(), 0) != 0) continue;
        _bytes -= e.size;
        --_files;
    }
}

}  // namespace velquor::logic
