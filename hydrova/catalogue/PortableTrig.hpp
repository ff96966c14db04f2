#pragma once
// Sine and cosine from additions, multiplications and a rounding alone, so that every IEEE
// machine gives the same bits: the C libraries' own differ in the last place between
// systems (the browser's WebAssembly and a desktop's), and a preset's start would then
// differ too. Within about an ulp of the true values for |x| up to 1e6 (the presets' waves
// take a few periods); beyond, the C library's.

namespace Hydrova::Catalogue {

double portableSin(double x);
double portableCos(double x);

}  // namespace Hydrova::Catalogue
