# bash completion for vk40rctl(1): commands, options, keys, list values and
# the attached units. The keys and list values are the program's own (a test
# keeps them in step); the units come from `vk40rctl --json list`, one per
# line: port, place, label (which may hold blanks and commas), serial number.

_vk40rctl_units()
{
    "$1" --wait 300 --json list 2>/dev/null |
        sed -n -e 's/^ *"\(index\|serial\|bus_path\)": "\{0,1\}\([^",]*\)"\{0,1\},\{0,1\}$/\2/p' \
            -e '/^ *"label": "./{s/^ *"label": "\(.*\)",\{0,1\}$/\1/;s/\\\(["\\]\)/\1/g;p;}'
}

_vk40rctl()
{
    local commands="list show get set save apply watch history restore"
    local options="--unit -u --json -j --timeout --wait --dry-run -n --interval --count --csv --no-journal --all --each-new --since --last --help -h --version -V"
    local settings="modbus.address modbus.baudrate modbus.parity modbus.stop_bits modbus.timeout can.address
        can.network can.subscriber_address can.speed can.connect_cfg_time can.answer_timeout"
    local readable="$settings can.connect_sts_time can.bus_errors can.tx_errors can.rx_errors can.write_test
        can.read_test modbus.exchange_status modbus.packet_count modbus.packet_count_high modbus.packet_count_low"

    # The words as typed up to the cursor, split at blanks only: bash's own
    # words are split at "=" too (KEY=VALUE, --unit=UNIT).
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    [[ -z $line || $line == *[[:space:]] ]] && words+=("")
    local cur=${words[${#words[@]} - 1]}
    local prev=${words[${#words[@]} - 2]}
    local value=""  # what is offered, as whole words
    COMPREPLY=()

    if [[ $cur == --unit=* ]]; then
        prev=--unit
        cur=${cur#--unit=}
    fi
    case $prev in
        --unit | -u)
            # One unit a line: a label may hold blanks, so it is offered quoted.
            local unit
            while IFS= read -r unit; do
                [[ $unit == "$cur"* ]] && COMPREPLY+=("$(LC_ALL=C.UTF-8 printf '%q' "$unit")")
            done < <(_vk40rctl_units "${words[0]}")
            return
            ;;
        --timeout | --wait | --interval | --count | --since | --last)
            return
            ;;
    esac

    # The command: the first word that is neither an option nor an option's value.
    local i command=""
    for ((i = 1; i < ${#words[@]} - 1; i++)); do
        case ${words[i]} in
            --unit | -u | --timeout | --wait | --interval | --count | --since | --last) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        "")
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        get)
            COMPREPLY=($(compgen -W "$readable" -- "$cur"))
            ;;
        set)
            if [[ $cur == *=* ]]; then
                local key=${cur%%=*} items=""
                case $key in
                    modbus.baudrate) items="1200 2400 4800 9600 19200 38400 57600 115200" ;;
                    modbus.parity) items="чет нечет нет" ;;
                    modbus.stop_bits) items="1 2" ;;
                    can.speed) items="100 125 250 500 1000" ;;
                esac
                # Readline replaces only what follows the "=" when "=" breaks words.
                local prefix="$key="
                [[ $COMP_WORDBREAKS == *=* ]] && prefix=""
                for value in $items; do
                    [[ $value == "${cur#*=}"* ]] && COMPREPLY+=("$prefix$value")
                done
            else
                COMPREPLY=($(compgen -W "$settings" -S = -- "$cur"))
                compopt -o nospace 2>/dev/null
            fi
            ;;
        save | apply)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
    esac
}

complete -F _vk40rctl vk40rctl
