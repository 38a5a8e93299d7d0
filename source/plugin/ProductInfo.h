#pragma once

// The product's identity as the processor code sees it. The plug-in target's
// JucePlugin_* macros say the same, but the processor library is compiled
// without them so that tests and tools can link it.
namespace chorusplovan::product {
inline constexpr const char* name = "Plovan";
inline constexpr const char* company = "Tarnwick";
inline constexpr const char* version = "1.0.9";
inline constexpr const char* key = "chorusplovan";

#ifdef PLOVAN_MAKER_HOST
inline constexpr const char* makerHost = PLOVAN_MAKER_HOST;
#else
inline constexpr const char* makerHost = "tarnwick.example";
#endif
} // namespace chorusplovan::product
