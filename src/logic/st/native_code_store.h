#pragma once
// Compiled ST routines kept between processes: one file a piece of code in a folder of the
// per-user data, named by a hash of its key (the routine's lowering, the code generator's
// settings, the engine's and LLVM's versions). Nothing is trusted that does not check out, and
// nothing is run that anyone but this user could have written: a file is taken only when it is
// a regular file of this user that neither group nor others may write, in a real folder of this
// user that neither group nor others may write, each folder above it up to the data root (the
// home folder, or LOCALAPPDATA) owned by this user or root and not writable by group or others;
// its header holds the magic, this format's version and exactly this key, the payload has the
// length and the SHA-256 the header gives, and the header carries a seal made with this user's
// secret key (an HMAC-SHA256 keyed by the random key in the data folder's
// "st_machine_code.key", a file of this user's that no one else may read or write; made when
// absent, and made anew when it is not such a file). Anything else is refused (logged once,
// removed when it is a plain file of ours) and the routine is compiled again. Writes go to a
// temporary file in the same folder, renamed into place; a full disk or a folder that cannot be
// written only means no store. The folder is kept within a size and a count of files, the least
// recently used going first.
//
// The file (integers little-endian):
//   magic        8 bytes "VQSTCODE"
//   format       u32
//   key length   u32, then the key's bytes
//   payload      u64 length, then its SHA-256 (32 bytes)
//   seal         HMAC-SHA256 (32 bytes) of all that comes before it
//   then the payload (an object file)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velquor::logic {

inline constexpr char NATIVE_CODE_MAGIC[8] = {'V', 'Q', 'S', 'T', 'C', 'O', 'D', 'E'};
inline constexpr std::uint32_t NATIVE_CODE_FORMAT = 2;
// The folder's name in the per-user data folder.
inline constexpr const char* NATIVE_CODE_FOLDER = "st_machine_code";
// The seal's key, in the folder that holds the store's folder.
inline constexpr const char* NATIVE_CODE_KEY_FILE = "st_machine_code.key";
inline constexpr std::size_t NATIVE_CODE_KEY_SIZE = 32;

// What stored code is keyed with beside the routine: the engine's version and the build IDs of
// the program part that holds the engine (at `engine`) and of the machine-code module (at
// `module`, null without one), so that code another build made against other helpers is never
// taken. Empty when a build ID cannot be read: then nothing is stored.
std::string native_build_identity(const void* engine, const void* module);

// How much the folder may hold.
struct NativeCodeLimits {
    std::uint64_t bytes = 256ull << 20;
    std::size_t files = 4096;
};

class NativeCodeStore {
public:
    using Limits = NativeCodeLimits;
    // `folder`: empty for the one in the per-user data folder (looked up at each use, so the
    // process follows where that is); its folder chain is checked up to the data root. Another
    // folder's chain is checked up to the folder that holds it, where its key is kept.
    explicit NativeCodeStore(std::filesystem::path folder = {}, Limits limits = {});

    // The process's store.
    static NativeCodeStore* process();

    // The payload stored under `key`, once its file checks out.
    bool load(const std::string& key, std::string& object);
    // Keeps `object` under `key`; nothing happens where it cannot be written.
    void save(const std::string& key, std::string_view object);

    // Where the code of `key` is kept (tests damage it); empty without a folder.
    std::filesystem::path file_of(const std::string& key) const;
    std::filesystem::path folder() const;

private:
    // Logged once for each file and reason; `then` says what follows.
    void refuse(const std::filesystem::path& file, const std::string& why, const char* then);
    // The store's folder opened, once it and every folder above it check out; -1 otherwise.
    int open_trusted(const std::filesystem::path& dir, bool create);
    // The seal's key, read from (or made in) the folder above `dir`; false when there is none.
    bool seal_key(const std::filesystem::path& dir, unsigned char (&key)[NATIVE_CODE_KEY_SIZE]);
    // Past the limits: the least recently used files go until the folder is within 90 % of them.
    void bound(int folder_fd, const std::string& just_saved, std::uint64_t added);

    std::filesystem::path _folder;
    Limits _limits;
    std::mutex _mutex;
    std::set<std::string> _logged;  // what was refused, once each
    bool _measured = false;         // the folder's size and count known (since the last trim)
    std::uint64_t _bytes = 0;
    std::size_t _files = 0;
    std::uint64_t _temporaries = 0;
};

}  // namespace velquor::logic
