/*
 * Pairs a "core." identifier with an English sentence for each way that reading or publishing
 * shared snapshots can fail. The constants are inline constexpr, so several source files can
 * include them without duplicate definitions. They follow the order of the work: finding the
 * folder, listing it, checking the files, then writing and cleaning up.
 */
#pragma once
// The texts of the shared configuration files that reach the page.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::core::texts {

// Used when the selected root is empty, missing or not a directory. The next text covers the later
// step, where the root exists but its canonical path cannot be resolved.
inline constexpr contracts::Text kDriveUnavailable{
    "core.DriveUnavailable",
    "iCloud Drive is unavailable. Check that it is enabled and the selected folder is still available"};
inline constexpr contracts::Text kDriveFolderUnavailable{"core.DriveFolderUnavailable",
                                                         "The iCloud Drive folder is unavailable"};
inline constexpr contracts::Text kCouldNotCreateAppFolder{"core.CouldNotCreateAppFolder",
                                                          "Could not create the Quillpost folder in iCloud Drive"};
// Also the answer when an ordinary file occupies the folder's name, not just a link.
inline constexpr contracts::Text kConfigurationFolderNotDirectory{
    "core.ConfigurationFolderNotDirectory", "The shared configuration folder must be a directory, not a link"};
inline constexpr contracts::Text kCouldNotReadConfigurationFolder{"core.CouldNotReadConfigurationFolder",
                                                                  "Could not read the iCloud configuration folder"};
inline constexpr contracts::Text kCouldNotListConfigurations{"core.CouldNotListConfigurations",
                                                             "Could not list shared configurations"};
inline constexpr contracts::Text kUnrecognizedPlaceholder{"core.UnrecognizedPlaceholder",
                                                          "Unrecognized iCloud configuration placeholder"};
// One such file stops the whole read, before anything is merged; that is what the second sentence
// tells the user.
inline constexpr contracts::Text kUnrecognizedConfigurationFile{
    "core.UnrecognizedConfigurationFile", "Unrecognized shared configuration file. No configuration was replaced"};
// Returned for a single folder over the limit and for several folders that exceed it together.
inline constexpr contracts::Text kTooManyConfigurationFiles{"core.TooManyConfigurationFiles",
                                                            "Too many shared configuration files to process safely"};
inline constexpr contracts::Text kConfigurationTooLarge{"core.ConfigurationTooLarge",
                                                        "Shared configuration exceeds the exchange size limit"};
// Means that the content does not match the hash in the file name, which can pass once syncing
// completes. The text after this one is for bytes that match their hash but still do not decode.
inline constexpr contracts::Text kConfigurationDamaged{
    "core.ConfigurationDamaged",
    "A shared configuration file is incomplete or damaged. Quillpost will retry without replacing local settings"};
inline constexpr contracts::Text kConfigurationUndecodable{"core.ConfigurationUndecodable",
                                                           "A shared configuration file could not be decoded"};
inline constexpr contracts::Text kCouldNotEncodeConfiguration{"core.CouldNotEncodeConfiguration",
                                                              "Could not encode shared configuration"};
inline constexpr contracts::Text kCouldNotStageConfiguration{"core.CouldNotStageConfiguration",
                                                             "Could not stage shared configuration"};
inline constexpr contracts::Text kCouldNotSaveConfiguration{"core.CouldNotSaveConfiguration",
                                                            "Could not save shared configuration"};
inline constexpr contracts::Text kCouldNotPublishConfiguration{"core.CouldNotPublishConfiguration",
                                                               "Could not publish shared configuration"};
// The one write failure that comes after publishing: the new snapshot is in place and just the
// removal of an old one failed, so the text must not suggest that the save was lost.
inline constexpr contracts::Text kOldSnapshotNotCleaned{
    "core.OldSnapshotNotCleaned", "Shared configuration was saved, but an older snapshot could not be cleaned up"};

}  // namespace quillpost::core::texts
