# The package's own fixtures, as users enable them. ctest runs these tests with the
# package's sources on PYTHONPATH and RUNNERCLIENT_LIBRARY, DEVRUNNER and TESSARINE naming
# the build's library and programs.
pytest_plugins = ["runnerclient.testing"]
