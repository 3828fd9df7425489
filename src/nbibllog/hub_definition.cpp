/*
 * Describes the hub's records to the log library: sizes, extension marker and index, log type,
 * scrambled card field and field descriptors.
 */
#include "nbibllog/hub_definition.h"

#include <cstdint>

namespace nbibllog {

int HubHasExtension(const void* main_record) {
  const auto* r = static_cast<const std::uint8_t*>(main_record);
  // The record type is a little-endian u16 read low byte first: bytes 0x49, 0x01 give 329, which
  // matches kHubLogType.
  return (r[kHubRecordTypeAt] | (r[kHubRecordTypeAt + 1] << 8)) == kHubLogType;
}

QX_LogDefinicao HubLogDefinition() {
  QX_LogDefinicao d{};
  // Every descriptor and pair starts as absent (offset -1, length 0), so only the fields set below
  // exist.
  for (auto& c : d.campos) c = {-1, 0};
  for (auto& p : d.pares) p = {{-1, 0}, {-1, 0}};
  d.nome = "dat";
  d.tamanho_principal = kHubMainSize;
  d.marca_extensao = "329";
  d.tamanho_extensao = kHubExtensionSize;
  d.offset_indice_extensao = kHubExtIndexAt;
  d.tem_extensao = HubHasExtension;
  d.tipo = kHubLogType;
  d.embaralhado_principal = {kHubCardAt, 20};
  d.embaralhado_extensao = {-1, 0};
  d.campos[QX_LOG_CAMPO_EMPRESA] = {kHubCompanyAt, 9};
  d.campos[QX_LOG_CAMPO_TIPO] = {kHubRecordTypeAt, 2};
  d.campos[QX_LOG_CAMPO_TERMINAL] = {kHubTerminalAt, 9};
  d.campos[QX_LOG_CAMPO_CHAVE] = {kHubKeyByteAt, 1};
  d.campos[6] = {29, 1};
  d.campos[7] = {30, 1};
  d.campos[10] = {38, 2};
  return d;
}

}  // namespace nbibllog
