#pragma once

// Runs one work unit from start-up to the report; ends the process.
int worker_main(int argc, char** argv);
