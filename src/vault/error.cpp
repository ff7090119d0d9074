// The engine's error sentences and their names in the page's dictionary.
#include "vault/error.h"

#include <array>

namespace bw {
namespace {

// One dictionary entry: key is the name the page looks up, text the sentence shown. A row's
// position in kRows is the Error value it answers for, so table order and enum order must agree.
struct Row {
  std::string_view key;
  std::string_view text;
};

// Indexed by Error. These texts are a contract with the page's dictionaries.
constexpr std::array<Row, kErrorCount> kRows{{
    {"browser", "Não foi possível abrir o navegador."},
    {"io", "Não foi possível ler ou gravar o arquivo."},
    {"locked", "O Burrowlock está bloqueado."},
    {"exists", "Já existe um cofre neste computador."},
    {"minKey", "A chave precisa ter pelo menos 10 caracteres."},
    {"createFail", "Falha ao criar o cofre."},
    {"corrupt", "O cofre está corrompido."},
    {"noVault", "Nenhum cofre encontrado."},
    {"wrongKey", "Chave incorreta."},
    {"notFound", "Arquivo não encontrado."},
    {"winFolder", "Pastas não podem ser adicionadas, apenas arquivos. Escolha os arquivos de dentro da pasta."},
    {"cantProtect", "Este item não pode ser protegido."},
    {"already", "Este arquivo já está no Burrowlock."},
    {"targetGone", "A pasta de destino não existe mais."},
    {"cantRead", "Não foi possível ler o arquivo."},
    {"validate", "Falha ao validar a proteção do arquivo."},
    {"cantRemove",
     "Não foi possível remover o arquivo original. Ele pode estar aberto em outro programa. Nada foi alterado."},
    {"noProgram", "Nenhum programa disponível para abrir este arquivo."},
    {"badDest", "Destino inválido."},
    {"cantSave", "Não foi possível salvar neste local."},
    {"folderExists", "Já existe uma pasta com esse nome aqui."},
    {"folderNotFound", "Pasta não encontrada."},
    {"folderNotEmpty", "A pasta não está vazia. Mova ou restaure o conteúdo antes de excluir."},
    {"moveIntoSelf", "Não é possível mover uma pasta para dentro dela mesma."},
    {"indexCorrupt", "O índice do cofre está corrompido."},
    {"saveFail", "Falha ao salvar o cofre."},
    {"nameEmpty", "Digite um nome para a pasta."},
    {"nameLong", "O nome da pasta é longo demais."},
    {"deriveFail", "Falha ao derivar a chave."},
    {"protectFail", "Falha ao proteger o arquivo."},
    {"tooBig", "Arquivo grande demais."},
    {"writeFail", "Não foi possível gravar no cofre."},
    {"blobCorrupt", "O arquivo protegido está corrompido."},
    {"blobMissing", "Arquivo protegido não encontrado."},
    {"badName", "Nome de arquivo inválido."},
}};

// Ties the last enumerator to kErrorCount. Adding an enumerator after bad_name without raising the
// count makes 36 != 35 and stops the build. More rows than kErrorCount would also fail to compile.
static_assert(static_cast<std::size_t>(Error::bad_name) + 1 == kErrorCount);

}  // namespace

// Indexes by the enum's underlying value: Error::wrong_key is 8, giving row 8, "Chave incorreta.".
// There is no bounds check, so e must be one of the declared enumerators.
std::string_view error_text(Error e) { return kRows[static_cast<std::size_t>(e)].text; }
// Reads the same row as error_text, so a key and its sentence always belong to one Error.
std::string_view error_key(Error e) { return kRows[static_cast<std::size_t>(e)].key; }

}  // namespace bw
