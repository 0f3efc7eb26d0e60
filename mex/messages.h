// Messages that both plug-ins print.
#ifndef VISTREL_MESSAGES_H
#define VISTREL_MESSAGES_H

// An allocation of the plug-in's own failed; the host's raise their own error.
inline constexpr char out_of_memory_message[] = "Not enough memory to convert the model\n";
// No file has such a name: opening it would open the name cut at the NUL.
inline constexpr char nul_in_file_name_message[] = "File name contains a NUL character\n";

#endif
