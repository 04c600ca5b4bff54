#pragma once

namespace didi::emulator {

// The domain of every didi::Error the emulator reports (listening, fixture files).
inline constexpr const char* kEmulatorErrorDomain = "CG3Emulator";

}  // namespace didi::emulator
