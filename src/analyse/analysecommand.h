#pragma once
// The analysis of recordings and the merge of their summaries from the command line, with no window
// and no display: main hands the command line here, before any window is made, when it asks for
// either (see analyseoptions.h). Exit status: 0 when every recording was analysed to its end (a merge:
// every line merged says so), 1 when some could not be, 2 for a wrong command line, 130 when a
// termination signal stopped it.

// Whether the command line is the analysis's or the merge's.
bool isAnalyseCommandLine(int argc, char** argv);

// Runs it and returns the exit status; makes the application object itself.
int runAnalyseCommand(int argc, char** argv);
