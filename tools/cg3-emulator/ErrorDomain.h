#pragma once

namespace cg3emu {

// The domain of every didi::Error the emulator reports (listening, fixture files).
inline constexpr const char* kEmulatorErrorDomain = "CG3Emulator";

}  // namespace cg3emu
