// Deletes of dictation recordings that cannot happen whole: a dictations folder that cannot be read
// (looked at by a process without the owner's rights) and a delete cut short after it set a
// recording aside, as the next start finds it.
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/store/audio_retention.hpp"
#include "kivo/store/dictation_deletes.hpp"

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kivo::store;
using kivo::store::testing::files_in;

namespace {

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Two dictations with their recordings.
struct Folder {
  fs::path root = kivo::store::testing::fresh_dir("deletes") / "Kivo";
  StoreHandle store;
  Folder() {
    EXPECT_TRUE(create_data_folders(root));
    store = StoreHandle(open_database(database_path(root)).value());
    auto db = store.lock();
    for (int id : {1, 2}) {
      EXPECT_TRUE(insert_history_entry(*db, {"dictation", {}, 1000, {}}));
      EXPECT_TRUE(set_history_audio_file(*db, id, dictation_audio_rel_path(id)));
      write_file(dictation_audio_path_for_id(root, id), std::string(100 * id, 'a'));
    }
  }
  std::vector<std::string> stored() {
    auto db = store.lock();
    return list_history_audio_files(*db).value();
  }
};

}  // namespace

// Without the right to read the dictations folder a purge removes nothing and says so; the rows
// still name their recordings.
TEST(RecordingDeletes, APurgeOfAFolderThatCannotBeReadClearsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's rights needs root";
  Folder f;
  for (auto p = f.root; p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  for (const auto& p : {database_path(f.root), fs::path(database_path(f.root).string() + "-wal"),
                        fs::path(database_path(f.root).string() + "-shm")})
    if (fs::exists(p)) fs::permissions(p, fs::perms::all, fs::perm_options::add);
  fs::permissions(dictations_dir(f.root), fs::perms::none);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto purged = purge_dictation_audio_files(f.store, f.root);
    const bool said = !purged && purged.error().kind() == StoreError::Kind::io &&
                      purged.error().message().find("the dictations folder could not be read: Permission denied") !=
                          std::string::npos;
    ::_exit(said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fs::permissions(dictations_dir(f.root), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the purge did not answer that the folder could not be read";
  EXPECT_EQ(f.stored(), (std::vector<std::string>{"dictations/1.wav", "dictations/2.wav"}));
  EXPECT_EQ(files_in(dictations_dir(f.root)), (std::set<std::string>{"1.wav", "2.wav"}));
}

// What a delete killed between its writes leaves, and what the next start makes of it: set aside with
// its row still there, the recording is its row's again; set aside with the row gone, it goes.
TEST(RecordingDeletes, ADeleteCutShortIsSettledByTheNextStart) {
  Folder f;
  fs::rename(dictation_audio_path_for_id(f.root, 1), set_aside_path(dictation_audio_path_for_id(f.root, 1)));
  fs::rename(dictation_audio_path_for_id(f.root, 2), set_aside_path(dictation_audio_path_for_id(f.root, 2)));
  {
    auto db = f.store.lock();
    ASSERT_TRUE(remove_history_entry(*db, 2));
    EXPECT_EQ(settle_set_aside_dictation_audio(*db, f.root).value(), 2u);
    // Nothing is left for the start's search for recordings without a row.
    EXPECT_TRUE(unlisted_dictation_audio(*db, f.root).value().empty());
  }
  EXPECT_EQ(files_in(dictations_dir(f.root)), (std::set<std::string>{"1.wav"}));
  std::ifstream in(dictation_audio_path_for_id(f.root, 1), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(100, 'a'));
  EXPECT_EQ(f.stored(), (std::vector<std::string>{"dictations/1.wav"}));
}
