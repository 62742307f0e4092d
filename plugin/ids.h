// The plug-in's id, shared by the descriptor and the preset metadata.
#pragma once

inline constexpr char kPluginId[] = "com.vexmoor.korvel-talvor-iii";
