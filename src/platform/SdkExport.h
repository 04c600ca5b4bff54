#pragma once
// The SDK library hides every symbol but its API: classes and functions that hosts and plug-ins
// use are marked DIDI_SDK_API. Everything else (Asio and Beast included) stays private to the
// library, so two copies of a library in one process cannot clash through it.
#define DIDI_SDK_API __attribute__((visibility("default")))
