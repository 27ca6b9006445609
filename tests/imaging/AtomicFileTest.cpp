/*
 * Tests copyFileAtomically and writeFileAtomically: the destination is either replaced whole or
 * left exactly as it was, and no temporary file stays behind in the folder. Each test works in its
 * own fixtures::Folder, whose names() lists what the folder holds afterwards.
 */
#include "ImageFixtures.h"

#include "imaging/AtomicFile.h"
#include "imaging/FrontImage.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using fixtures::Folder;

using fixtures::slurp;
using fixtures::writeBytes;

TEST(CopyFileAtomically, CopiesAndReplaces) {
  Folder folder;
  std::string content(300'000, '\0');
  // Byte i is i*31 mod 251, so the content includes zero bytes and does not repeat in short runs;
  // a copy that stops at a NUL or loses a block shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  writeBytes(folder / "upload.tmp", content);
  writeBytes(folder / "Beach.JPEG", "the previous upload of this name");
  imaging::copyFileAtomically(folder / "upload.tmp", folder / "Beach.JPEG");
  EXPECT_EQ(slurp(folder / "Beach.JPEG"), content);
  // Only the two named files are listed, so no temporary file was left.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"Beach.JPEG", "upload.tmp"}));
}

TEST(CopyFileAtomically, MissingSourceLeavesTheDestination) {
  Folder folder;
  writeBytes(folder / "Beach.JPEG", "kept");
  try {
    imaging::copyFileAtomically(folder / "gone.tmp", folder / "Beach.JPEG");
    FAIL() << "copied a missing file";
  } catch (const imaging::Error& e) {
    // The error must carry the system's "No such file" text.
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(folder / "Beach.JPEG"), "kept");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Beach.JPEG"});
}

TEST(CopyFileAtomically, UnwritableDestinationLeavesNoPartialFile) {
  Folder folder;
  writeBytes(folder / "upload.tmp", "data");
  std::filesystem::create_directory(folder / "taken");
  // One destination is a directory and the other has a missing parent folder; both must throw
  // without leaving anything behind.
  EXPECT_THROW(imaging::copyFileAtomically(folder / "upload.tmp", folder / "taken"), imaging::Error);
  EXPECT_THROW(imaging::copyFileAtomically(folder / "upload.tmp", folder / "missing/x.jpg"), imaging::Error);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"taken", "upload.tmp"}));
}

TEST(WriteFileAtomically, AFailureWhileWritingRemovesTheTemporaryFile) {
  Folder folder;
  writeBytes(folder / "front.jpg", "earlier");
  EXPECT_THROW(imaging::writeFileAtomically(folder / "front.jpg",
                                            [](int fd) {
                                              // The writer puts four bytes into the temporary
                                              // file, then throws; the earlier file must survive
                                              // and the temporary must be gone.
                                              ASSERT_EQ(::write(fd, "half", 4), 4);
                                              throw imaging::Error("encoder failed");
                                            }),
               imaging::Error);
  EXPECT_EQ(slurp(folder / "front.jpg"), "earlier");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"front.jpg"});
}

TEST(WriteFileAtomically, NewFilesFollowTheUmask) {
  Folder folder;
  // With umask 022, a file created with mode 0666 ends up 0666 & ~022 = 0644. The old umask is
  // restored before anything is checked.
  const mode_t previous = ::umask(022);
  imaging::writeFileAtomically(folder / "front.jpg", "x", 1);
  ::umask(previous);
  const auto permissions = std::filesystem::status(folder / "front.jpg").permissions();
  EXPECT_EQ(permissions, std::filesystem::perms(0644)) << "the web server must be able to read front images";
}

}  // namespace
