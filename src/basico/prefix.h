// Message prefixes: optional named items among the text strings of a terminal request's body.
//
// A prefix is a body string whose beginning is a key (letters and a colon, "ADM:", "MD:", ...)
// and whose rest is the value. The framework knows a fixed catalogue of keys, numbered 0..83;
// a module keeps one parsed-prefix list per message, with one slot per catalogue number.
//
// The message is a terminal message as it sits in memory: a 30-byte header whose bytes 28..29
// hold the body length (little-endian), then the body, a run of zero-terminated strings. The
// walk over the body is bounded both by that length and by the bytes actually given, and a last
// string without its zero ends at the end of the body: nothing is read beyond either limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qxpr/result.h"

// Number of catalogue keys, and the catalogue numbers the hub parses.
inline constexpr int QX_PREFIXO_TOTAL = 84;
inline constexpr int QX_PREFIXO_MD = 24;   // "MD:"  reason of an undo
inline constexpr int QX_PREFIXO_ADM = 27;  // "ADM:" administrative data of a transaction

// Terminal message layout as the prefix walk reads it.
inline constexpr std::size_t QX_PREFIXO_OFS_TAMANHO = 28;  // 16-bit body length
inline constexpr std::size_t QX_PREFIXO_OFS_CORPO = 30;    // first byte of the body

// The `ADM:` value is cut at ";" into eleven fields; each is kept NUL-terminated in a buffer of
// its capacity (terminating NUL included), so longer fields keep their first capacity-1 bytes.
inline constexpr int QX_PREFIXO_ADM_CAMPOS = 11;
inline constexpr std::array<std::size_t, QX_PREFIXO_ADM_CAMPOS> QX_PREFIXO_ADM_CAPACIDADE = {
    9, 7, 21, 33, 21, 21, 5, 5, 41, 4, 45};

namespace basico {

// Offset of each `ADM:` field in the item's field storage, and the storage's total size.
constexpr std::array<std::size_t, QX_PREFIXO_ADM_CAMPOS + 1> AdmOffsets() {
  std::array<std::size_t, QX_PREFIXO_ADM_CAMPOS + 1> ofs{};
  for (int i = 0; i < QX_PREFIXO_ADM_CAMPOS; ++i) {
    ofs[i + 1] = ofs[i] + QX_PREFIXO_ADM_CAPACIDADE[i];
  }
  return ofs;
}
inline constexpr std::array<std::size_t, QX_PREFIXO_ADM_CAMPOS + 1> kAdmOffsets = AdmOffsets();

}  // namespace basico

// Parsed `ADM:` item. The fields are stored one after another; Campo(i) is field i (0..10).
struct QX_PREFIXO_ITEM_ADM {
  bool presente = false;
  std::array<char, basico::kAdmOffsets[QX_PREFIXO_ADM_CAMPOS]> campos{};

  // Field `i` as a NUL-terminated text inside this item; "" for i outside 0..10.
  const char* Campo(int i) const {
    return i >= 0 && i < QX_PREFIXO_ADM_CAMPOS ? campos.data() + basico::kAdmOffsets[i] : "";
  }
};
static_assert(sizeof(QX_PREFIXO_ITEM_ADM{}.campos) == 212, "ADM field storage");

// Parsed `MD:` item: the first character of the value ('\0' for an empty value).
struct QX_PREFIXO_ITEM_MD {
  bool presente = false;
  char motivo = '\0';
};

// Parsed item of any other key: a copy of the whole value.
struct QX_PREFIXO_ITEM_VALOR {
  bool presente = false;
  std::string valor;
};

using QX_PREFIXO_ITEM =
    std::variant<QX_PREFIXO_ITEM_VALOR, QX_PREFIXO_ITEM_MD, QX_PREFIXO_ITEM_ADM>;

// The parsed-prefix list of one message: one slot per catalogue number, each empty or holding
// an item the list owns. Items are freed with the list, or earlier by QX_PrefixoLibera.
struct QX_PREFIXO_LISTA {
  std::array<std::unique_ptr<QX_PREFIXO_ITEM>, QX_PREFIXO_TOTAL> itens;
};

// The catalogue key of number `index` ("VAT:" for 0, "MD:" for 24, "ADM:" for 27, ...);
// null for a number outside 0..83. The text is static.
const char* QX_PrefixoChave(int index);

// Looks for the value of `chave` in the body of `msg`: the first body string at least as long
// as the key whose first characters equal the key without regard to ASCII case. On success
// `*valor` views the rest of that string inside `msg` (valid as long as the message bytes are)
// and the result is QX_OK. QX_ENOENT when no string matches or the message is shorter than
// its header; QX_EINVAL for a null or empty key or a null `valor`.
QX_RESULT QX_PrefixoBusca(const char* chave, std::span<const std::uint8_t> msg,
                          std::string_view* valor);

// Parses prefix number `index` of `msg` into `lista`: whatever the slot held is released
// first, then a fresh item is put there. QX_OK when the message carries the prefix (the item's
// present flag is set); QX_ENOENT when it does not (the slot keeps a cleared item: flag unset,
// fields empty) and for a number outside 0..83 (the list is left alone); QX_ENOMEM when the
// item cannot be allocated (the slot stays empty); QX_EINVAL for a null list.
QX_RESULT QX_PrefixoParse(int index, std::span<const std::uint8_t> msg, QX_PREFIXO_LISTA* lista);

// Frees every item of `lista` and empties every slot (null is accepted).
void QX_PrefixoLibera(QX_PREFIXO_LISTA* lista);

// The items of the two prefixes the hub parses, or null when the slot is empty or holds an
// item of another kind. The item stays the list's.
const QX_PREFIXO_ITEM_ADM* QX_PrefixoAdm(const QX_PREFIXO_LISTA* lista);
const QX_PREFIXO_ITEM_MD* QX_PrefixoMd(const QX_PREFIXO_LISTA* lista);

// Field `campo` (0..10) of the list's `ADM:` item, or "" when there is none: what a caller
// forwarding the fields wants whether or not the request carried the prefix.
const char* QX_PrefixoAdmCampo(const QX_PREFIXO_LISTA* lista, int campo);
