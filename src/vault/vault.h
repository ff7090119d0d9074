// The life of a vault: create, unlock, lock, and the one writer of index.bw.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "vault/error.h"
#include "vault/records.h"
#include "base/secret.h"

namespace bw {

// Associated data of every encryption of index.bw, and of nothing else.
inline constexpr std::string_view kIndexLabel = "burrowlock-index-seal";
static_assert(kIndexLabel.size() == 21);

// The Vault is the state the commands share, behind the state lock.

// Creates the vault and leaves it unlocked. The key is wiped on every path.
// `claim`, when given, is asked once the vault directory is there and before
// anything is written into it: false means that another process has taken the
// directory, which is then its vault, and nothing is written.
// REQUIRES: state lock held.
Status init_vault(Vault& vault, SecretString vault_key, const std::function<bool()>& claim = {});
// Opens the vault; on failure the Vault is left exactly as it was.
// REQUIRES: state lock held.
Status unlock_vault(Vault& vault, SecretString vault_key);
// Forgets every key and deletes temp_dir. Never fails.
// REQUIRES: state lock held.
void lock_vault(Vault& vault);
// A vault of the user's that others can enter or read (made under a loose
// umask, or by a version that left it so) becomes the user's alone: the
// directory and `files` lose their group and other bits, and so do vault.json
// and index.bw. Never widens a mode, never follows a link inside the vault
// (the vault directory's own link is followed, as everywhere) and touches
// nothing of another user's; failures are ignored, a missing vault is no error.
void make_vault_private(const std::filesystem::path& vault_dir);
// The unlocked state, or Error::locked.
// REQUIRES: state lock held.
Result<UnlockedVault*> require_unlocked(Vault& vault);
// Writes current_index to index.bw (fresh nonce, atomic write). A failure
// after the rename has replaced index.bw all the same: the engine's changes
// are saved through commit_index, which handles that.
// REQUIRES: state lock held.
Status save_index(Vault& vault);

// What became of a change of the index.
struct Commit {
  // Success: current_index holds the change and so does index.bw. Failure:
  // both hold the index from before the change again.
  Status answer;
  // False when the vault directory could not be forced to the disk: after a
  // power loss index.bw may hold the other of the two indexes. Nothing that
  // only one of them names may be deleted then.
  bool settled = true;
};

// Saves current_index, which the caller has just changed; the one place that
// decides what a failed save means. `flip` takes the change back in memory and,
// called again, makes it again: it holds only what the change touched, so that
// no copy of the index is made for a save that may fail. A save that fails
// before index.bw is replaced takes the change back. One whose rename happened
// but whose directory could not be forced writes the index without the change
// back in its place and answers the failure, not settled; when even that cannot replace
// index.bw, the change is what the disk holds, memory keeps it, and it counts
// as done (not settled). `flip` must not fail.
// REQUIRES: state lock held.
Commit commit_index(Vault& vault, const std::function<void()>& flip);

// Elements of a list of the index (entries or folders), at given positions of
// the list as it is with them, either in it or held aside: each flip() moves
// them to the other place. Only moves: an entry's name and key stay in their
// own wiping storage, and nothing is allocated once it is made.
template <class T>
class HeldAside {
 public:
  // `at` in ascending order; the elements start in the list.
  HeldAside(std::vector<T>& list, std::vector<std::size_t> at) : list_(list), at_(std::move(at)) {
    aside_.reserve(at_.size());
  }
  HeldAside(std::vector<T>& list, std::size_t at) : HeldAside(list, std::vector<std::size_t>{at}) {}

  void flip() {
    if (!out_) {
      // From the last, so that each position still means the list as it was.
      for (auto i = at_.rbegin(); i != at_.rend(); ++i) {
        aside_.push_back(std::move(list_[*i]));
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(*i));
      }
    } else {
      // From the first: what lies before each position is then as it was.
      for (std::size_t k = 0; k < at_.size(); ++k)
        list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(at_[k]), std::move(aside_[at_.size() - 1 - k]));
      aside_.clear();
    }
    out_ = !out_;
  }

 private:
  std::vector<T>& list_;
  std::vector<std::size_t> at_;
  std::vector<T> aside_;  // in the order they were taken out: the last position first
  bool out_ = false;
};

}  // namespace bw
