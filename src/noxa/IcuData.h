// ICU's data for a helper with ICU's code linked in. The data stay in the system's shared
// libicudata (some 30 MB, which the app maps as well) and are handed to ICU at start, before
// anything looks at them.
//
//   int main(int argc, char** argv) {
//       attachIcuData();
//       ...
//   }
#pragma once

namespace noxa {

// Gives ICU the data of the libicudata the helper was linked with; called before any other use of
// ICU, once.
void attachIcuData();

}  // namespace noxa
