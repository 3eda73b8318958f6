// The Quorvel program.

#include "app/startup.h"

#ifdef QUORVEL_HAVE_SPIRIT
#include "spirit/register.h"
#endif
#ifdef QUORVEL_HAVE_CALC
#include "calc/register.h"
#include "export/dataexport.h"
#endif

int main(int argc, char** argv)
{
    return runQuorvel(argc, argv, [] {
#ifdef QUORVEL_HAVE_SPIRIT
        spirit::registerControl();
#endif
#ifdef QUORVEL_HAVE_CALC
        calc::registerExcelApplication();
        // The office starts while the user names the file.
        dataexport::setPreparation(calc::startAhead);
#endif
    });
}
