#pragma once

// The program's version text, as the plug-in's build gives it.
#ifdef JucePlugin_VersionString
inline constexpr const char* programVersionText = JucePlugin_VersionString;
#else
inline constexpr const char* programVersionText = "1.2.7";
#endif
