// Saturating sums and the size of a folder's own files.
#include "kivo/core/sizes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "kivo/testing/fresh_dir.hpp"

namespace kivo {
namespace {

TEST(Sizes, SaturatingSums) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t a, b, sum;
  };
  // Two values of opposite sign can't overflow, so kMax + kMin is a plain -1. kMax - 1 + 1 lands
  // exactly on the limit, while kMin + 1 - 2 would pass it by one and stays at kMin.
  for (const Case& c : {Case{kMax, kMax, kMax}, Case{kMax - 1, 1, kMax}, Case{2, 3, 5}, Case{kMin, -1, kMin},
                        Case{kMin + 1, -2, kMin}, Case{kMax, kMin, -1}, Case{-7, 3, -4}})
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  // A plain unsigned sum would wrap to 0 here.
  EXPECT_EQ(saturating_add(~std::uint64_t(0), std::uint64_t(1)), ~std::uint64_t(0));
  EXPECT_EQ(saturating_add(~std::uint64_t(0) - 1, std::uint64_t(1)), ~std::uint64_t(0));
  EXPECT_EQ(saturating_add(std::uint64_t(4), std::uint64_t(5)), 9u);
  // Compiles only while the sum can be evaluated as a constant expression.
  static_assert(saturating_add(std::int64_t(1), std::int64_t(2)) == 3);
}

TEST(Sizes, FolderBytes) {
  auto dir = kivo::testing::test_root() / "core-folder";
  // Clears what a run cut short by the ASSERT below left behind, since that skips the removal at
  // the end.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "empty");
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "ten.bin") << "0123456789";
  std::ofstream(dir / "sub" / "five.bin") << "01234";
  std::ofstream(dir / "big.bin").close();
  std::filesystem::resize_file(dir / "big.bin", 1 << 20);  // sparse
  std::filesystem::create_symlink(dir / "big.bin", dir / "link.bin");
  // Leaves link.bin pointing at nothing, so the listing meets a dangling link.
  std::filesystem::remove(dir / "big.bin");
  std::filesystem::create_directories(dir / "other");
  std::ofstream(dir / "other" / "big.bin").close();
  std::filesystem::resize_file(dir / "other" / "big.bin", 1 << 20);
  // This link has a live target of 1 MiB: following it would give 1048586 instead of 10.
  std::filesystem::create_symlink(dir / "other" / "big.bin", dir / "link2.bin");
  // Only ten.bin counts: the 5 bytes in sub are a level down.
  EXPECT_EQ(sum_folder_bytes(dir), 10);
  EXPECT_EQ(sum_folder_bytes(dir / "missing"), 0);
  EXPECT_EQ(sum_folder_bytes(std::nullopt), 0);
  // A folder that is not there holds nothing; one that cannot be listed has no known size.
  EXPECT_EQ(listed_folder_bytes(dir), 10);
  EXPECT_EQ(listed_folder_bytes(dir / "missing"), 0);
  // A regular file exists but can't be listed, so this form reports an error where
  // sum_folder_bytes answers 0.
  const auto not_a_folder = listed_folder_bytes(dir / "ten.bin");
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_EQ(not_a_folder.error(), std::errc::not_a_directory);
  EXPECT_EQ(sum_folder_bytes(dir / "ten.bin"), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo
