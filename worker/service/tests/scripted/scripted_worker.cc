// NuvaroWorkerScripted: the worker for the tests, the same program over a
// scripted language model that is available and answers every English
// answer step with kScriptedAnswer, so the language roads can be driven end
// to end.
#include <memory>

#include "worker/engines/language/answer_step.h"
#include "worker/engines/language/tests/scripted_language_model.h"
#include "worker/service/tests/scripted/scripted_worker.h"
#include "worker/service/worker_program.h"

int main(int argc, char** argv) {
  using namespace nuvaro::worker;
  auto model = std::make_shared<testing::ScriptedLanguageModel>();
  model->scriptValue(AnswerStepEN{{"answer", std::nullopt, std::nullopt, std::string(testing::kScriptedAnswer)}});
  return runWorker(argc, argv, model);
}
