// The process's start-up guards: no core files, one lock file per directory.
#include "platform/process.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/dirs.h"
#include "platform/fs.h"

namespace bw::platform {

void keep_out_of_dumps() noexcept {
  rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string directory_key(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(dir, ec);
  const std::string text = ec ? dir.string() : resolved.string();
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

namespace {

// What of a place is made when missing: nothing (it is the system's), the place
// itself (its parent is the system's), or the place with whatever is above it.
enum class Make { nothing, itself, with_parents };

struct Place {
  std::filesystem::path dir;
  Make make;
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The reason a lock place was refused, for the message of a start that took none.
std::string refusal_text(const PrivateDir& dir) {
  switch (dir.refusal) {
    case DirRefusal::link: return "é um link";
    case DirRefusal::other_owner: return "a pasta pertence a outro usuário";
    case DirRefusal::open_to_others: return "outros usuários podem entrar na pasta";
    case DirRefusal::none:
    case DirRefusal::failed: break;
  }
  return errno_text(dir.error);
}

// An exclusive lock without waiting: 0 or errno.
int flock_now(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Locks the file `name` in the open directory `dirfd`: made 0600 when missing,
// used only as a regular file of the user's. With `replace`, whatever else
// stands there (a link, another user's file), but a directory, is removed and
// the file made anew, once; made anew, it cannot be anybody else's.
LockResult lock_file_in(int dirfd, const std::string& name, bool replace, UniqueFd& held, std::string& why) {
  for (bool anew = false;; anew = true) {
    UniqueFd fd(::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (anew ? O_EXCL : 0),
                         0600));
    const int open_err = errno;
    struct stat st {};
    const bool fit = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!fit) {
      const bool opened = bool(fd);
      fd.reset();
      if (replace && !anew && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
          ::unlinkat(dirfd, name.c_str(), 0) == 0) {
        continue;
      }
      why = opened ? "não é um arquivo comum do usuário" : open_err == ELOOP ? "é um link" : errno_text(open_err);
      return LockResult::failed;
    }
    if (int err = flock_now(fd.get())) {
      if (err == EWOULDBLOCK) return LockResult::held_elsewhere;
      why = errno_text(err);
      return LockResult::failed;
    }
    held = std::move(fd);
    return LockResult::taken;
  }
}

LockResult lock_in(const Place& place, const std::string& name, std::string& why) {
  if (place.make == Make::with_parents) {
    if (int made = make_user_dirs(place.dir)) {
      why = errno_text(made);
      return LockResult::failed;
    }
  }
  PrivateDir dir = open_private_dir(place.dir, place.make == Make::itself);
  if (!dir.fd) {
    why = refusal_text(dir);
    return LockResult::failed;
  }
  UniqueFd held;
  LockResult result = lock_file_in(dir.fd.get(), name, false, held, why);
  (void)held.release();  // the descriptor stays open until the process ends
  return result;
}

}  // namespace

LockResult lock_in_directory(const std::filesystem::path& dir, std::string_view name, UniqueFd& held) {
  // A link is followed: it is the directory it leads to that is used.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return LockResult::failed;
  struct stat st {};
  // Only in a directory of the user's is what another user left replaced.
  const bool ours = ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid();
  std::string why;
  return lock_file_in(fd.get(), std::string(name), ours, held, why);
}

Claim claim_for_life(const std::filesystem::path& dir, std::string_view product_name, std::string_view bundle_id,
                     const std::filesystem::path& machine_temp) {
  const std::string name = std::string(product_name) + "-" + directory_key(dir) + ".lock";
  const std::string own = std::string(product_name) + "-locks-" + std::to_string(::geteuid());
  std::vector<Place> places;
  if (auto runtime = runtime_dir()) places.push_back({*runtime, Make::nothing});
  if (auto cache = app_cache_dir(bundle_id)) places.push_back({*cache / "locks", Make::with_parents});
  // The one place every copy of the user's on this machine agrees on,
  // whatever its environment; a name anybody can take first, which then
  // fails the checks and is passed over.
  places.push_back({machine_temp / own, Make::itself});
  const Place last{system_temp_dir() / own, Make::itself};

  Claim claim;
  auto take = [&](const Place& place) {
    std::string why;
    LockResult result = lock_in(place, name, why);
    if (result == LockResult::failed) claim.refused.push_back((place.dir / name).string() + " (" + why + ")");
    return result;
  };
  for (const Place& place : places) {
    LockResult result = take(place);
    if (result == LockResult::held_elsewhere) {
      claim.result = result;
      return claim;
    }
    if (result == LockResult::taken) claim.result = result;
  }
  if (claim.result != LockResult::taken && last.dir != places.back().dir) claim.result = take(last);
  return claim;
}

}  // namespace bw::platform
