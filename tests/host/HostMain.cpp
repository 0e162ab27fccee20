/*
 * Hands the command line to the shared test runner and returns its result.
 */
#include "support/JuceTestMain.h"

int main (int argc, char** argv)
{
    return orvo::test::runAllTests (argc, argv);
}
