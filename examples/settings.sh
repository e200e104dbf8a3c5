# The example's look as tarnix options, in the array `settings`: examples/panel_block.settings
# holds one panel setting (LABEL=VALUE) a line, or an option and its value ("--input
# LABEL=TEXTURE", "--key LABEL=VALUE@FRAME,..."). Sourced from the repository's root.
settings=()
while IFS= read -r line; do
    if [[ $line == --* ]]; then
        settings+=("${line%% *}" "${line#* }")
    elif [[ -n $line ]]; then
        settings+=(--set "$line")
    fi
done < examples/panel_block.settings
