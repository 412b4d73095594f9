// The program's entry point. Kept apart from the application class so that
// tests can create and drive the class inside their own process.
#include "app/kvd03_configureApp.h"

wxIMPLEMENT_APP(kvd03_configureApp);
