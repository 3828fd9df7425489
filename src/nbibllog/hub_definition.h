// The hub's transaction log: the definition its start-up gives QX_LogDefineEstrutura, in one
// place for the hub, its tests, benchmarks and fuzz targets.
#pragma once

#include "nbibllog/log.h"

namespace nbibllog {

// Sizes and type of the hub's records.
inline constexpr int kHubMainSize = 214;
inline constexpr int kHubExtensionSize = 521;
inline constexpr int kHubLogType = 329;

// Offsets of the hub's main record that the definition names.
inline constexpr int kHubTerminalAt = 0;     // terminal code, 9 bytes
inline constexpr int kHubCardAt = 57;        // card number, scrambled, 20 bytes
inline constexpr int kHubExtIndexAt = 99;    // u32 index of the extension record
inline constexpr int kHubKeyByteAt = 146;    // key byte of the seal
inline constexpr int kHubCompanyAt = 185;    // company code, 9 bytes
inline constexpr int kHubRecordTypeAt = 210; // u16 record type: the module number

// The has-extension predicate: the record type at offset 210 is the hub's.
int HubHasExtension(const void* main_record);

// The definition: flags 0; name "dat"; main 214; marker "329", extension 521; extension index
// at 99; log type 329; scrambled field at 57 (20 bytes); D1 company (185, 9), D2 record type
// (210, 2), D3 terminal (0, 9), D5 key byte (146, 1), D7 (29, 1), D8 (30, 1), D11 (38, 2); no
// protected pairs; not read-only.
QX_LogDefinicao HubLogDefinition();

}  // namespace nbibllog
