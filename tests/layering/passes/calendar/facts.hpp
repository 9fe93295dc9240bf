// Below grid in calendar/'s order: grid's files may include it.
#pragma once
