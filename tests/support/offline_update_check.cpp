// Every test program links this: a processor built in a test never asks the
// maker's web host for updates (not even its name is looked up), so tests
// stay on 127.0.0.1. A test of the update check points the checker at a local
// server itself.
extern "C" bool plovanTestProgramKeepsUpdateCheckOffline()
{
    return true;
}
