// The package's build writes nothing beside its executable, also when the
// folder's permission bits would let the user (root, for one) write there.
#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "core/ProgramPlaces.h"
#include "platform/ExeFolder.h"

namespace ProgramPlaces = core::ProgramPlaces;

TEST(SystemInstallPlaces, AWritableProgramFolderStillSendsEverythingToTheUsersPlaces) {
    const TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    platform::OverrideExeFolderForTesting(folder.Path() + "/");
    EXPECT_FALSE(ProgramPlaces::ProgramFolderWritable());
    EXPECT_EQ(ProgramPlaces::SettingsFiles().size(), 2u) << "the user's file over the house's";
    EXPECT_NE(ProgramPlaces::StateFolder(), folder.Path() + "/");
    EXPECT_EQ(ProgramPlaces::RelayCopyPath(), std::string());
    platform::OverrideExeFolderForTesting("");
}
