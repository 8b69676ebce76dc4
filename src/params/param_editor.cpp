// Placeholder until the editor's control models land.
#include "params/param_editor.h"

namespace servoprog {

ParamEditor::ParamEditor() = default;
ParamEditor::~ParamEditor() = default;
void ParamEditor::RunStartupHandlers() {}
void ParamEditor::ShowParams(const ParamBlock&) {}
void ParamEditor::ShowReducedParams(const ParamBlock&) {}
void ParamEditor::CollectParams(ParamBlock&) {}
void ParamEditor::CollectReducedParams(ParamBlock&) {}

}  // namespace servoprog
