// The machine and the user the configuration screens run on: names, addresses and groups,
// answered by the host name, the name service (users and groups) and the network interfaces.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ferlun {

// Told when a machine question cannot be answered: the number of the message that heads the
// error box (31 machine name, 32 address, 33 user) and the system's error text. The caller
// shows the box (see TextoFalhaMaquina); without a callback the failure only gives "".
using FalhaMaquina = std::function<void(int mensagem, const std::string& erro)>;

// Returns the text of the error box for a FalhaMaquina: message `mensagem`, "\r", message 22
// and `erro`, the messages' texts given by `texto_mensagem`.
std::string TextoFalhaMaquina(const std::function<std::string(int)>& texto_mensagem,
                              int mensagem, std::string_view erro);

// Returns the host name in upper case (ASCII letters); "" after telling `falha` (31).
std::string MinhaMaquina(const FalhaMaquina& falha = {});

// Returns the first IPv4 address the host name resolves to, as "%d.%d.%d.%d"; "" after telling
// `falha` (32) when the name does not resolve to one.
std::string MeuIP(const FalhaMaquina& falha = {});

// Returns the name of the user this process runs as (name service), "" when unknown.
std::string RetornaUsuarioLogado();

// Returns RetornaUsuarioLogado in upper case (ASCII letters), "Usuário desconhecido" when the
// user has no name; when the name service fails, tells `falha` (33) and returns
// "Usuário desconhecido".
std::string MeuUsuario(const FalhaMaquina& falha = {});

// Returns the environment variable USERDOMAIN, "" when unset.
std::string GetDominio();

// Returns `texto`, a hardware address as the system writes it ("aa:bb:cc:dd:ee:ff"), as six
// upper-case hexadecimal pairs joined by "-"; "" when it is not six pairs or is all zeros.
std::string MacDeTexto(std::string_view texto);

// Returns the hardware address (MacDeTexto) of the first network interface, in index order,
// that is not a loopback and has one; read twice, "" unless both reads agree or when none has.
std::string MacAddress();

// Returns the letters of the drives: there are none here, so "".
std::string ObtemDriveLetras();

// True when the name service knows a group `grupo`: its exact name, else its spelling in lower
// case (group names here are case-sensitive and conventionally lower case).
bool VerificaExistenciaGrupo(std::string_view grupo);

// True when the user this process runs as belongs to a group named `grupo` (ASCII case
// ignored): its primary group or one the name service lists for it.
bool VerificaGrupoTrabalho(std::string_view grupo);

// True for four decimal numbers separated by exactly three dots, each of 1 to 3 digits and
// below 256, the first not starting with "0" and no other number but "0" starting with "0".
bool IPvalido(std::string_view texto);

}  // namespace ferlun
