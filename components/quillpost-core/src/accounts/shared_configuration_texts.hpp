#pragma once
// The texts of the shared configuration files that reach the page.

#include <string_view>

namespace quillpost::core::texts {

inline constexpr std::string_view kDriveUnavailable =
    "iCloud Drive is unavailable. Check that it is enabled and the selected folder is still available";
inline constexpr std::string_view kDriveFolderUnavailable = "The iCloud Drive folder is unavailable";
inline constexpr std::string_view kCouldNotCreateAppFolder = "Could not create the Quillpost folder in iCloud Drive";
inline constexpr std::string_view kConfigurationFolderNotDirectory =
    "The shared configuration folder must be a directory, not a link";
inline constexpr std::string_view kCouldNotReadConfigurationFolder = "Could not read the iCloud configuration folder";
inline constexpr std::string_view kCouldNotListConfigurations = "Could not list shared configurations";
inline constexpr std::string_view kUnrecognizedPlaceholder = "Unrecognized iCloud configuration placeholder";
inline constexpr std::string_view kUnrecognizedConfigurationFile =
    "Unrecognized shared configuration file. No configuration was replaced";
inline constexpr std::string_view kTooManyConfigurationFiles = "Too many shared configuration files to process safely";
inline constexpr std::string_view kConfigurationTooLarge = "Shared configuration exceeds the exchange size limit";
inline constexpr std::string_view kConfigurationDamaged =
    "A shared configuration file is incomplete or damaged. Quillpost will retry without replacing local settings";
inline constexpr std::string_view kConfigurationUndecodable = "A shared configuration file could not be decoded";
inline constexpr std::string_view kCouldNotEncodeConfiguration = "Could not encode shared configuration";
inline constexpr std::string_view kCouldNotStageConfiguration = "Could not stage shared configuration";
inline constexpr std::string_view kCouldNotSaveConfiguration = "Could not save shared configuration";
inline constexpr std::string_view kCouldNotPublishConfiguration = "Could not publish shared configuration";
inline constexpr std::string_view kOldSnapshotNotCleaned =
    "Shared configuration was saved, but an older snapshot could not be cleaned up";

}  // namespace quillpost::core::texts
